#include "mcp/pool.h"

#include "mcp/session.h"

namespace veska::mcp {

namespace {

using nlohmann::json;

std::string timeout_text(std::chrono::milliseconds limit) {
  return "no response from MCP server within " + limit_text(limit);
}

std::uint64_t pool_generation(AppState& state) {
  std::lock_guard lock(state.mcp_clients_mutex);
  return state.mcp_pool_generation;
}

// A connection for one operation. One that could not be pooled (the pool was
// cleared while it was being opened) serves this operation only.
struct Lease {
  std::shared_ptr<McpClient> client;
  bool pooled = true;

  Lease() = default;
  Lease(std::shared_ptr<McpClient> c, bool p) : client(std::move(c)), pooled(p) {}
  Lease(Lease&&) = default;
  Lease& operator=(Lease&&) = default;
  ~Lease() {
    if (client && !pooled) client->stop();
  }
};

Result<Lease> acquire(AppState& state, const std::string& id, const McpServerConfig& config,
                      std::uint64_t generation) {
  {
    std::lock_guard lock(state.mcp_clients_mutex);
    auto found = state.mcp_clients.find(id);
    if (found != state.mcp_clients.end()) return Lease(found->second, true);
  }
  // The handshake may take long; the pool stays free meanwhile.
  auto connected = connect_server(config, state.mcp_limits.initialize);
  if (!connected) return std::move(connected).take_error();
  std::shared_ptr<McpClient> client = std::move(connected).value();

  std::lock_guard lock(state.mcp_clients_mutex);
  if (state.mcp_pool_generation != generation) return Lease(std::move(client), false);
  auto [slot, inserted] = state.mcp_clients.try_emplace(id, client);
  if (!inserted) {
    // Another operation connected first: use its connection, drop ours.
    client->stop();
    return Lease(slot->second, true);
  }
  return Lease(std::move(client), true);
}

// Drops a connection whose server missed a deadline and stops its tree.
void evict(AppState& state, const std::string& id, const std::shared_ptr<McpClient>& client) {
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
Result<T> run_request(AppState& state, const std::string& id, Lease& lease, std::chrono::milliseconds limit,
                      Request request) {
  Deadline deadline = deadline_after(limit);
  std::unique_lock lock(lease.client->request_mutex(), std::defer_lock);
  if (!lock.try_lock_until(deadline)) return make_error(timeout_text(limit));
  Result<T> result = request(*lease.client, deadline);
  if (lease.client->timed_out()) {
    evict(state, id, lease.client);
    return make_error(timeout_text(limit));
  }
  if (!result) lease.client->reap_if_exited();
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

Result<std::unique_ptr<McpClient>> connect_server(const McpServerConfig& config, std::chrono::milliseconds limit) {
  auto child = spawn_server(config, false);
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

std::vector<json> list_all_tools(AppState& state, const std::filesystem::path& config_path) {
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

Result<std::string> call_tool(AppState& state, const std::filesystem::path& config_path, const std::string& server,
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

void clear_clients(AppState& state) {
  std::unordered_map<std::string, std::shared_ptr<McpClient>> clients;
  {
    std::lock_guard lock(state.mcp_clients_mutex);
    ++state.mcp_pool_generation;
    clients.swap(state.mcp_clients);
  }
  // Stopping ends any request in progress on these connections; the last
  // holder of each closes its pipes.
  for (auto& [id, client] : clients) client->stop();
}

}  // namespace veska::mcp
