#pragma once
#include <filesystem>
#include <tuple>

#include "engine/engine_state.h"
#include "mcp/pool.h"

namespace veska {

// The host's one shared, long-lived object: the data folder, the engine's
// state and the MCP pool. Built once at setup, registered with the shell,
// borrowed by every command and task; never released. The engine and the MCP
// client find their own part in the registry without knowing the whole.
struct AppState : EngineState, mcp::McpPool {
  using shared_as = std::tuple<EngineState, mcp::McpPool>;

  explicit AppState(std::filesystem::path dir) : EngineState(std::move(dir)) {}
};

}  // namespace veska
