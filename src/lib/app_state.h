#pragma once
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>

#include "engine/engine_status.h"
#include "mcp/mcp_limits.h"
#include "platform/process.h"

namespace veska {

namespace mcp {
class McpClient;
struct ConnectorStart;
}

// The host's one shared, long-lived object. Built once at setup, registered
// with the shell, borrowed by every command and task; never released.
struct AppState {
  explicit AppState(std::filesystem::path dir) : data_dir(std::move(dir)) {}

  const std::filesystem::path data_dir;

  std::mutex engine_status_mutex;
  EngineStatus current_engine_status;

  std::mutex engine_starting_mutex;  // taken before engine_status_mutex when both are needed
  bool engine_starting = false;

  std::mutex engine_process_mutex;
  std::optional<platform::ChildProcess> engine_process;

  std::mutex mcp_clients_mutex;
  std::unordered_map<std::string, std::shared_ptr<mcp::McpClient>> mcp_clients;
  // Raised by every clearing of the pool (under mcp_clients_mutex), so that a
  // connection opened from the configuration read before it is not pooled.
  std::uint64_t mcp_pool_generation = 0;
  // The connector starts in progress, by id (under mcp_clients_mutex), so
  // that a connector is started by one operation at a time.
  std::unordered_map<std::string, std::shared_ptr<mcp::ConnectorStart>> mcp_starts;
  // Waits on MCP servers; tests shorten them.
  mcp::McpLimits mcp_limits;
};

}  // namespace veska
