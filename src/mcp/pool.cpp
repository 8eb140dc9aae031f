#include "mcp/pool.h"

#include <condition_variable>
#include <mutex>

#include "mcp/session.h"

namespace veska::mcp {

namespace {

using nlohmann::json;

std::string timeout_text(std::chrono::milliseconds limit) {
  return "no response from MCP server within " + limit_text(limit);
}

std::uint64_t pool_generation(McpPool& state) {
  std::lock_guard lock(state.mcp_clients_mutex);
  return state.mcp_pool_generation;
}

// A connection for one operation. One that could not be pooled (the pool was
// cleared while it was being opened) serves only the operations that waited
// for it; the last of them to let go stops its server.
using Lease = std::shared_ptr<McpClient>;

}  // namespace

// One start and handshake of a connector. Whoever needs the connector while
// it runs waits for its outcome instead of starting the server again.
struct ConnectorStart {
  std::mutex mutex;
  std::condition_variable finished;
  bool done = false;
  Lease client;  // empty on failure
  std::string error;
};

namespace {

// Starts the connector for everyone waiting on `start`, then pools the
// connection unless the pool was cleared meanwhile.
void run_start(McpPool& state, const std::string& id, const McpServerConfig& config, std::uint64_t generation,
               const std::shared_ptr<ConnectorStart>& start) {
  // The handshake may take long; the pool stays free meanwhile.
  auto connected = connect_server(config, state.mcp_limits.initialize, state.search_path);
  Lease client;
  if (connected) client = std::move(connected).value();
  {
    std::lock_guard lock(state.mcp_clients_mutex);
    auto running = state.mcp_starts.find(id);
    if (running != state.mcp_starts.end() && running->second == start) state.mcp_starts.erase(running);
    if (client && state.mcp_pool_generation == generation) state.mcp_clients.try_emplace(id, client);
  }
  std::lock_guard lock(start->mutex);
  start->done = true;
  start->client = std::move(client);
  if (!connected) start->error = connected.error();
  start->finished.notify_all();
}

Result<Lease> acquire(McpPool& state, const std::string& id, const McpServerConfig& config,
                      std::uint64_t generation) {
  std::shared_ptr<ConnectorStart> start;
  bool starter = false;
  {
    std::lock_guard lock(state.mcp_clients_mutex);
    auto found = state.mcp_clients.find(id);
    if (found != state.mcp_clients.end()) return found->second;
    auto& slot = state.mcp_starts[id];
    if (!slot) {
      slot = std::make_shared<ConnectorStart>();
      starter = true;
    }
    start = slot;
  }
  if (starter) run_start(state, id, config, generation, start);
  // The start ends by its own deadline, so this wait is bounded too.
  std::unique_lock lock(start->mutex);
  start->finished.wait(lock, [&] { return start->done; });
  if (!start->client) return make_error(start->error);
  return start->client;
}

// Drops a connection that can serve no further request (its server missed a
// deadline, or a reply line was cut off) and stops its tree.
void evict(McpPool& state, const std::string& id, const std::shared_ptr<McpClient>& client) {
  {
    std::lock_guard lock(state.mcp_clients_mutex);
    auto found = state.mcp_clients.find(id);
    if (found != state.mcp_clients.end() && found->second == client) state.mcp_clients.erase(found);
  }
  client->stop();
}

// Runs `request` on the leased connection with a deadline `limit` away; the
// wait for another request on the same connection counts towards it.
template <class T, class Request>
Result<T> run_request(McpPool& state, const std::string& id, Lease& lease, std::chrono::milliseconds limit,
                      Request request) {
  Deadline deadline = deadline_after(limit);
  std::unique_lock lock(lease->request_mutex(), std::defer_lock);
  if (!lock.try_lock_until(deadline)) return make_error(timeout_text(limit));
  Result<T> result = request(*lease, deadline);
  if (lease->timed_out()) {
    evict(state, id, lease);
    return make_error(timeout_text(limit));
  }
  if (lease->cut_off()) {
    evict(state, id, lease);
    return result;
  }
  // A server that ended stays pooled (later requests fail the same way); it
  // was reaped when it ended.
  return result;
}

json tool_info(const std::string& server, const json& tool) {
  auto member = [&](const char* key) {
    if (!tool.is_object()) return json(nullptr);
    auto found = tool.find(key);
    return found != tool.end() ? *found : json(nullptr);
  };
  return json{{"description", member("description")},
              {"inputSchema", member("inputSchema")},
              {"name", member("name")},
              {"server", server}};
}

}  // namespace

Result<std::unique_ptr<McpClient>> connect_server(const McpServerConfig& config, std::chrono::milliseconds limit,
                                                  const std::string& search_path) {
  auto child = spawn_server(config, search_path, false);
  if (!child) return std::move(child).take_error();
  int stdin_fd = child->take_stdin();
  int stdout_fd = child->take_stdout();
  auto session = initialize_session(stdin_fd, stdout_fd, deadline_after(limit));
  if (!session) {
    kill_server(*child);
    // The handshake's own text, unless the server simply ran out of time.
    std::string text = session.error();
    if (text == kTimedOutText) text = timeout_text(limit);
    return make_error(std::move(text));
  }
  session.value()->attach_child(std::move(child).value());
  return std::move(session).value();
}

std::vector<json> list_all_tools(McpPool& state, const std::filesystem::path& config_path) {
  std::uint64_t generation = pool_generation(state);
  McpConfig config = load_mcp_config(config_path);
  std::vector<json> listed;
  for (const auto& [id, server] : config.mcpServers) {
    if (!server.enabled) continue;
    auto lease = acquire(state, id, server, generation);
    if (!lease) continue;
    auto tools = run_request<std::vector<json>>(state, id, *lease, state.mcp_limits.list,
                                                [](McpClient& client, Deadline deadline) {
                                                  return list_server_tools(client, deadline);
                                                });
    if (!tools) continue;
    for (const auto& tool : *tools) listed.push_back(tool_info(id, tool));
  }
  return listed;
}

Result<std::string> call_tool(McpPool& state, const std::filesystem::path& config_path, const std::string& server,
                              const std::string& name, const json& arguments) {
  std::uint64_t generation = pool_generation(state);
  McpConfig config = load_mcp_config(config_path);
  auto found = config.mcpServers.find(server);
  if (found == config.mcpServers.end()) return make_error("no MCP connector named '" + server + "'");
  if (!found->second.enabled) return make_error("MCP connector '" + server + "' is turned off");
  auto lease = acquire(state, server, found->second, generation);
  if (!lease) return std::move(lease).take_error();
  return run_request<std::string>(state, server, *lease, state.mcp_limits.call,
                                  [&](McpClient& client, Deadline deadline) {
                                    return call_server_tool(client, name, arguments, deadline);
                                  });
}

void clear_clients(McpPool& state) {
  std::unordered_map<std::string, std::shared_ptr<McpClient>> clients;
  {
    std::lock_guard lock(state.mcp_clients_mutex);
    ++state.mcp_pool_generation;
    clients.swap(state.mcp_clients);
    // Starts in progress belong to the old configuration; whoever comes next
    // starts afresh.
    state.mcp_starts.clear();
  }
  // Stopping ends any request in progress on these connections; the last
  // holder of each closes its pipes.
  for (auto& [id, client] : clients) client->stop();
}

}  // namespace veska::mcp
