#include "mcp/pool.h"

#include <condition_variable>
#include <mutex>
#include <optional>
#include <utility>

#include "mcp/session.h"

namespace veska::mcp {

namespace {

using nlohmann::json;

std::string timeout_text(std::chrono::milliseconds limit) {
  return "no response from MCP server within " + limit_text(limit);
}

std::uint64_t pool_generation(McpPool& pool) {
  std::lock_guard lock(pool.mutex);
  return pool.generation;
}

// A connection for one operation. One that could not be pooled (the pool was
// cleared, or a save released connectors, while it was being opened) serves only the operations that waited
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
  // A listing stopped waiting for it (under mutex): its coming up is news.
  bool left_behind = false;
  // Under the pool's mutex: the connection while its handshake runs, so that
  // clearing the pool or releasing its connector can stop it, and whether
  // either did.
  Lease connecting;
  bool cancelled = false;
};

namespace {

// The server of a connector, started, with the connection to it not yet
// greeted.
Result<Lease> open_client(const McpServerConfig& config, const std::string& search_path) {
  auto child = spawn_server(config, search_path, false);
  if (!child) return std::move(child).take_error();
  int stdin_fd = child->take_stdin();
  int stdout_fd = child->take_stdout();
  auto client = std::make_shared<McpClient>(stdin_fd, stdout_fd);
  client->attach_child(std::move(child).value());
  return client;
}

// The handshake within `limit`; a server that fails it is stopped.
Status greet(McpClient& client, std::chrono::milliseconds limit) {
  auto greeted = initialize_client(client, deadline_after(limit));
  if (greeted) return greeted;
  client.stop();
  // The handshake's own text, unless the server simply ran out of time.
  std::string text = greeted.error();
  if (text == kTimedOutText) text = timeout_text(limit);
  return make_error(std::move(text));
}

// Drops `start` from the starts in progress, unless another has taken its
// place (under the pool's mutex).
void forget_start_locked(McpPool& pool, const std::string& id, const std::shared_ptr<ConnectorStart>& start) {
  auto running = pool.starts.find(id);
  if (running != pool.starts.end() && running->second == start) pool.starts.erase(running);
}

// Starts the connector for everyone waiting on `start`, then pools the
// connection unless the pool was cleared or released meanwhile. Runs on the
// pool's own workers, so that connectors start side by side.
void run_start(McpPool& pool, const std::string& id, const McpServerConfig& config, std::uint64_t generation,
               const std::shared_ptr<ConnectorStart>& start) {
  Result<Lease> connected = open_client(config, pool.search_path);
  if (connected) {
    bool cancelled;
    {
      std::lock_guard lock(pool.mutex);
      cancelled = start->cancelled;
      if (!cancelled) start->connecting = *connected;
    }
    Status greeted = cancelled ? Status(make_error("MCP server was stopped"))
                               : greet(**connected, pool.limits.initialize);
    if (!greeted) {
      (*connected)->stop();
      connected = std::move(greeted).take_error();
    }
  }
  Lease client;
  if (connected) client = std::move(connected).value();
  bool pooled = false;
  {
    std::lock_guard lock(pool.mutex);
    start->connecting.reset();
    forget_start_locked(pool, id, start);
    if (client && !start->cancelled && pool.generation == generation) {
      pooled = pool.clients.try_emplace(id, client).second;
    }
  }
  bool left_behind;
  {
    std::lock_guard lock(start->mutex);
    start->done = true;
    start->client = std::move(client);
    if (!connected) start->error = connected.error();
    left_behind = start->left_behind;
    start->finished.notify_all();
  }
  if (pooled && left_behind && pool.on_connector_ready) pool.on_connector_ready();
}

// A connector's pooled connection, or the start that will give it: an
// existing one, or one begun here on the pool's workers. A pooled connection
// whose server has ended is dropped, and the connector started afresh.
struct Claim {
  Lease lease;
  std::shared_ptr<ConnectorStart> start;
};

Claim claim(McpPool& pool, const std::string& id, const McpServerConfig& config, std::uint64_t generation) {
  Lease ended;
  std::shared_ptr<ConnectorStart> start;
  bool starter = false;
  {
    std::lock_guard lock(pool.mutex);
    auto found = pool.clients.find(id);
    if (found != pool.clients.end()) {
      if (found->second->usable()) return {found->second, nullptr};
      ended = std::move(found->second);
      pool.clients.erase(found);
    }
    auto& slot = pool.starts[id];
    if (!slot) {
      slot = std::make_shared<ConnectorStart>();
      starter = true;
    }
    start = slot;
  }
  if (ended) ended->stop();
  if (starter) {
    try {
      pool.start_workers.post(
          [&pool, id, config, generation, start] { run_start(pool, id, config, generation, start); });
    } catch (...) {
      // No worker to take it: the start fails for its waiters and leaves no
      // trace, rather than keeping them waiting.
      {
        std::lock_guard lock(pool.mutex);
        forget_start_locked(pool, id, start);
      }
      std::lock_guard lock(start->mutex);
      start->done = true;
      start->error = "could not start the MCP server";
      start->finished.notify_all();
      throw;
    }
  }
  return {nullptr, start};
}

// The outcome of a start, waiting for it until `until` at most; nothing when
// it is still running then.
std::optional<Result<Lease>> outcome(ConnectorStart& start, std::optional<Deadline> until) {
  std::unique_lock lock(start.mutex);
  auto finished = [&] { return start.done; };
  if (!until) {
    // The start ends by its own deadline, so this wait is bounded too.
    start.finished.wait(lock, finished);
  } else if (!start.finished.wait_until(lock, *until, finished)) {
    start.left_behind = true;
    return std::nullopt;
  }
  if (!start.client) return Result<Lease>(make_error(start.error));
  return Result<Lease>(start.client);
}

Result<Lease> acquire(McpPool& pool, const std::string& id, const McpServerConfig& config,
                      std::uint64_t generation) {
  Claim claimed = claim(pool, id, config, generation);
  if (claimed.lease) return claimed.lease;
  return *outcome(*claimed.start, std::nullopt);
}

// Drops a connection that can serve no further request (its server missed a
// deadline, or a reply line was cut off) and stops its tree.
void evict(McpPool& pool, const std::string& id, const std::shared_ptr<McpClient>& client) {
  {
    std::lock_guard lock(pool.mutex);
    auto found = pool.clients.find(id);
    if (found != pool.clients.end() && found->second == client) pool.clients.erase(found);
  }
  client->stop();
}

// Runs `request` on the leased connection with a deadline `limit` away; the
// wait for another request on the same connection counts towards it. When
// that request left the connection unusable (it was stopped, or its server
// ended), a fresh connection serves instead.
template <class T, class Request>
Result<T> run_request(McpPool& pool, const std::string& id, const McpServerConfig& config,
                      std::uint64_t generation, Lease& lease, std::chrono::milliseconds limit, Request request) {
  Deadline deadline = deadline_after(limit);
  std::unique_lock lock(lease->request_mutex(), std::defer_lock);
  if (!lock.try_lock_until(deadline)) return make_error(timeout_text(limit));
  if (!lease->usable()) {
    lock.unlock();
    auto fresh = acquire(pool, id, config, generation);
    if (!fresh) return std::move(fresh).take_error();
    lease = std::move(fresh).value();
    lock = std::unique_lock(lease->request_mutex(), std::defer_lock);
    if (!lock.try_lock_until(deadline)) return make_error(timeout_text(limit));
  }
  Result<T> result = request(*lease, deadline);
  if (lease->timed_out()) {
    evict(pool, id, lease);
    return make_error(timeout_text(limit));
  }
  if (lease->cut_off()) {
    evict(pool, id, lease);
    return result;
  }
  // A server that ended was reaped when it ended; the next operation that
  // needs it finds it unusable and starts it again.
  return result;
}

constexpr const char* kStopReason = "The user stopped the answer.";
// Ids stopped before their call came are kept up to this many; a call that
// never comes leaves only so much behind.
constexpr std::size_t kMaxEarlyStops = 256;

// A call with an id, known to cancel_call from its start to its end.
class CallRegistration {
 public:
  CallRegistration(McpPool& pool, std::string id) : pool_(pool), id_(std::move(id)) {
    std::lock_guard lock(pool_.mutex);
    auto [found, added] = pool_.calls.try_emplace(id_);
    // An id in use already stays with its own call.
    owned_ = added || found->second.stopped;
    stopped_ = found->second.stopped;
  }
  ~CallRegistration() {
    if (!owned_) return;
    std::lock_guard lock(pool_.mutex);
    pool_.calls.erase(id_);
  }
  CallRegistration(const CallRegistration&) = delete;
  CallRegistration& operator=(const CallRegistration&) = delete;

  // Notes the request the call is about to send; false when it was stopped.
  bool sending(const Lease& client, std::uint64_t request_id) {
    std::lock_guard lock(pool_.mutex);
    if (!owned_) return true;
    auto& call = pool_.calls[id_];
    if (call.stopped) return !(stopped_ = true);
    call.client = client;
    call.request_id = request_id;
    return true;
  }
  // Its request has ended; whether the call was stopped.
  bool ended() {
    std::lock_guard lock(pool_.mutex);
    if (!owned_) return false;
    auto& call = pool_.calls[id_];
    call.client.reset();
    return stopped_ = call.stopped;
  }
  bool stopped() const { return stopped_; }

 private:
  McpPool& pool_;
  const std::string id_;
  bool owned_ = false;
  bool stopped_ = false;
};

// Whether two readings of mcp.json start connector `id` alike, and enabled.
bool unchanged(const McpConfig& before, const McpConfig& after, const std::string& id) {
  auto was = before.mcpServers.find(id);
  auto is = after.mcpServers.find(id);
  return was != before.mcpServers.end() && is != after.mcpServers.end() && was->second == is->second &&
         is->second.enabled;
}

McpToolInfo tool_info(const std::string& server, const json& tool) {
  auto member = [&](const char* key) {
    if (!tool.is_object()) return json(nullptr);
    auto found = tool.find(key);
    return found != tool.end() ? *found : json(nullptr);
  };
  return {member("description"), member("inputSchema"), member("name"), server};
}

}  // namespace

Result<std::shared_ptr<McpClient>> connect_server(const McpServerConfig& config, std::chrono::milliseconds limit,
                                                  const std::string& search_path) {
  auto client = open_client(config, search_path);
  if (!client) return client;
  if (auto greeted = greet(**client, limit); !greeted) return std::move(greeted).take_error();
  return client;
}

std::vector<McpToolInfo> list_all_tools(McpPool& pool, const std::filesystem::path& config_path) {
  std::uint64_t generation = pool_generation(pool);
  McpConfig config = load_mcp_config(config_path);
  // Every connector that is not up yet starts at once, side by side; the
  // listing waits for them together, up to its own bound.
  std::vector<std::pair<std::string, Claim>> claims;
  for (const auto& [id, server] : config.mcpServers) {
    if (server.enabled) claims.emplace_back(id, claim(pool, id, server, generation));
  }
  const Deadline waited_until = deadline_after(pool.limits.listing_wait);
  std::vector<McpToolInfo> listed;
  for (auto& [id, claimed] : claims) {
    Lease lease = claimed.lease;
    if (!lease) {
      auto started = outcome(*claimed.start, waited_until);
      if (!started || !*started) continue;
      lease = **started;
    }
    auto tools = run_request<std::vector<json>>(pool, id, config.mcpServers.at(id), generation, lease,
                                                pool.limits.list,
                                                [](McpClient& client, Deadline deadline) {
                                                  return list_server_tools(client, deadline);
                                                });
    if (!tools) continue;
    for (const auto& tool : *tools) listed.push_back(tool_info(id, tool));
  }
  return listed;
}

Result<std::string> call_tool(McpPool& pool, const std::filesystem::path& config_path, const std::string& server,
                              const std::string& name, const json& arguments, const std::string& call_id) {
  std::uint64_t generation = pool_generation(pool);
  McpConfig config = load_mcp_config(config_path);
  auto found = config.mcpServers.find(server);
  if (found == config.mcpServers.end()) return make_error("no MCP connector named '" + server + "'");
  if (!found->second.enabled) return make_error("MCP connector '" + server + "' is turned off");
  std::optional<CallRegistration> registration;
  if (!call_id.empty()) {
    registration.emplace(pool, call_id);
    if (registration->stopped()) return make_error(kAbandonedText);
  }
  auto lease = acquire(pool, server, found->second, generation);
  if (!lease) return std::move(lease).take_error();
  auto answer = run_request<std::string>(
      pool, server, found->second, generation, *lease, pool.limits.call,
      [&](McpClient& client, Deadline deadline) -> Result<std::string> {
        if (registration && !registration->sending(*lease, client.upcoming_id())) return make_error(kAbandonedText);
        auto result = call_server_tool(client, name, arguments, deadline);
        if (!registration || !registration->ended()) return result;
        // A server still busy with the stopped call cannot answer; it misses
        // the ping's deadline and is stopped.
        (void)send_request(client, "ping", json::object(), deadline_after(pool.limits.stopped_call_ping));
        return make_error(kAbandonedText);
      });
  if (registration && registration->stopped()) return make_error(kAbandonedText);
  return answer;
}

void cancel_call(McpPool& pool, const std::string& call_id) {
  Lease client;
  std::uint64_t request_id = 0;
  {
    std::lock_guard lock(pool.mutex);
    auto running = pool.calls.find(call_id);
    if (running == pool.calls.end()) {
      if (pool.calls.size() >= kMaxEarlyStops) {
        // Only ids stopped early: a running call keeps its entry.
        std::erase_if(pool.calls, [](const auto& call) { return call.second.stopped && !call.second.client; });
      }
      running = pool.calls.try_emplace(call_id).first;
    }
    running->second.stopped = true;
    client = running->second.client;
    request_id = running->second.request_id;
  }
  if (!client) return;
  json notice = {{"jsonrpc", "2.0"},
                 {"method", "notifications/cancelled"},
                 {"params", {{"reason", kStopReason}, {"requestId", request_id}}}};
  // A server too busy to take the notice is found out by the ping that follows.
  (void)client->write_message(notice, deadline_after(pool.limits.stopped_call_ping));
  client->abandon_request(request_id);
}

void release_changed_clients(McpPool& pool, const McpConfig& before, const McpConfig& after) {
  std::vector<Lease> released;
  std::vector<Lease> starting;
  {
    std::lock_guard lock(pool.mutex);
    ++pool.generation;
    for (auto pooled = pool.clients.begin(); pooled != pool.clients.end();) {
      if (unchanged(before, after, pooled->first)) {
        ++pooled;
      } else {
        released.push_back(std::move(pooled->second));
        pooled = pool.clients.erase(pooled);
      }
    }
    for (auto start = pool.starts.begin(); start != pool.starts.end();) {
      if (unchanged(before, after, start->first)) {
        ++start;
        continue;
      }
      start->second->cancelled = true;
      if (start->second->connecting) starting.push_back(std::move(start->second->connecting));
      start = pool.starts.erase(start);
    }
  }
  // The last holder of a connection stops its server: here, or the call still
  // running on it once that call has ended. A start in progress has no call yet.
  released.clear();
  for (auto& client : starting) client->stop();
}

void clear_clients(McpPool& pool) {
  std::unordered_map<std::string, std::shared_ptr<McpClient>> clients;
  std::vector<Lease> starting;
  {
    std::lock_guard lock(pool.mutex);
    ++pool.generation;
    clients.swap(pool.clients);
    // Starts in progress belong to the old configuration: they are stopped,
    // and whoever comes next starts afresh.
    for (auto& [id, start] : pool.starts) {
      start->cancelled = true;
      if (start->connecting) starting.push_back(std::move(start->connecting));
    }
    pool.starts.clear();
  }
  // Stopping ends any request in progress on these connections; the last
  // holder of each closes its pipes.
  for (auto& [id, client] : clients) client->stop();
  for (auto& client : starting) client->stop();
}

}  // namespace veska::mcp
