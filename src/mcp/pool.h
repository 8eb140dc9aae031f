#pragma once
// The pool of live connections, one per connector id, kept for the life of the
// process so that a server started for a listing also serves the calls that
// follow. A connector is started by one operation at a time; the others that
// need it meanwhile wait for that start and share its outcome. A connection
// whose server has ended is dropped by the next operation that needs it, which
// starts the server again.
#include <filesystem>
#include <functional>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/result.h"
#include "mcp/limits.h"
#include "mcp/mcp_client.h"
#include "mcp/mcp_config.h"
#include "platform/task_runner.h"

namespace veska::mcp {

struct ConnectorStart;

// A call that the page may stop, by the id it gave.
struct RunningCall {
  // The connection and request it runs as, once it has been sent.
  std::shared_ptr<McpClient> client;
  std::uint64_t request_id = 0;
  bool stopped = false;
};

// Connectors started at once; more wait for a free worker.
inline constexpr std::size_t kMaxConnectorStarts = 8;

// The live connections and the starts in progress, with the waits that apply.
struct McpPool {
  explicit McpPool(std::string programs_path = {}) : search_path(std::move(programs_path)) {}

  // Guards the connections, the starts in progress, the calls and the generation.
  std::mutex mutex;
  std::unordered_map<std::string, std::shared_ptr<McpClient>> clients;
  // Raised by every clearing of the pool and every release after a save, so
  // that a connection opened from the configuration read before it is not
  // pooled.
  std::uint64_t generation = 0;
  // The connector starts in progress, by id, so that a connector is started
  // by one operation at a time.
  std::unordered_map<std::string, std::shared_ptr<ConnectorStart>> starts;
  // The calls in progress that have an id, and ids stopped before their call came.
  std::unordered_map<std::string, RunningCall> calls;
  // Waits on MCP servers; tests shorten them.
  McpLimits limits;
  // Called, on the worker that started it, when a connector comes up after a
  // listing stopped waiting for it, so that its tools can be listed again.
  // Set once before the pool is used.
  std::function<void()> on_connector_ready;
  // The host's PATH, where a connector's program named without a folder is
  // looked up; from the host's configuration.
  const std::string search_path;
  // Where connectors start, side by side, each within its own deadline. Last,
  // so that it ends, letting its starts finish, before what they use goes.
  platform::TaskRunner start_workers{kMaxConnectorStarts};
};

// Starts the server (its program looked up on `search_path`) and performs the
// handshake within `limit`; a server that fails it is stopped.
Result<std::shared_ptr<McpClient>> connect_server(const McpServerConfig& config, std::chrono::milliseconds limit,
                                                  const std::string& search_path);

// One listed tool: the server's own values, copied unchecked (null when
// missing), and the connector's id.
struct McpToolInfo {
  nlohmann::json description;
  nlohmann::json inputSchema;
  nlohmann::json name;
  std::string server;
};

// The tools of every enabled connector, connectors in ascending id order.
// Never fails: a connector that cannot be reached contributes nothing.
std::vector<McpToolInfo> list_all_tools(McpPool& pool, const std::filesystem::path& config_path);

// Runs one tool of one connector; the answer text or an error text.
// `call_id`, when not empty, lets cancel_call stop it.
Result<std::string> call_tool(McpPool& pool, const std::filesystem::path& config_path, const std::string& server,
                              const std::string& name, const nlohmann::json& arguments,
                              const std::string& call_id = {});

// Stops the call with this id and returns at once: its server is told
// (notifications/cancelled), and the call returns "the call was stopped" once
// the server answers a ping or the ping's wait (stopped_call_ping) is over, so
// that the next use of the connector waits at most that long, never for the
// stopped call. A server that cannot answer the ping in time is still busy
// with it, and is stopped and started afresh when next needed. An id whose call has not come yet is stopped when it comes.
void cancel_call(McpPool& pool, const std::string& call_id);

// After the connector list was saved: the servers of connectors that it
// removed, changed or turned off leave the pool, and each is stopped once the
// call in progress on it (if any) has ended; the others keep running.
void release_changed_clients(McpPool& pool, const McpConfig& before, const McpConfig& after);

// Stops every pooled server (a request in progress on one returns at once)
// and empties the pool.
void clear_clients(McpPool& pool);

}  // namespace veska::mcp

namespace veska {

template <>
struct RecordTraits<mcp::McpToolInfo> {
  static constexpr std::string_view name = "McpToolInfo";
  static constexpr auto members = std::tuple{
      member("description", &mcp::McpToolInfo::description),
      member("inputSchema", &mcp::McpToolInfo::inputSchema),
      member("name", &mcp::McpToolInfo::name),
      member("server", &mcp::McpToolInfo::server),
  };
};

}  // namespace veska
