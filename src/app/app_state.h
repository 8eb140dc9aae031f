#pragma once
#include <filesystem>

#include "app/host_config.h"
#include "engine/engine_state.h"
#include "mcp/pool.h"

namespace veska {

// The host's one shared, long-lived object: the data folder, the host's
// configuration, the engine's state and the MCP pool. Built once at setup,
// registered with the shell, borrowed by every command and task; never
// released. The engine and the MCP client are handed their own part.
struct AppState : EngineState, mcp::McpPool {
  AppState(std::filesystem::path dir, HostConfig host)
      : EngineState(std::move(dir)), McpPool(host.search_path), config(std::move(host)) {}

  const HostConfig config;
};

}  // namespace veska
