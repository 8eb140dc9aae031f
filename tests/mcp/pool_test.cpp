/*
 * Tests McpPool, which keeps one running server per connector id, started on first use from the
 * config file at the given path and then shared by calls and listings. The cases cover reuse of
 * one process with rising request ids, starting again after a failed handshake or a server that
 * ended, and removal together with the whole process tree on a time limit, a line that is too
 * long, a clear or a stopped call. Others check that concurrent users share one start, that a slow
 * or stuck connector holds up no other, and that cancel_call and release_changed_clients stop only
 * what they must. Each test gets a new pool, which TearDown clears.
 */
#include "mcp/pool.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <atomic>
#include <fstream>
#include <future>
#include <map>
#include <set>
#include <thread>

#include "mcp/connector_check.h"
#include "mcp/mcp_client.h"
#include "support/mcp_fixtures.h"

using namespace veska::mcp;
using namespace veska::testing;
using nlohmann::json;
using veska::testing::process_running;
using veska::testing::process_state;
using veska::testing::wait_until;

namespace {

// SetUp builds a new pool on the host search path for each test; TearDown clears its clients
// before the base fixture's TearDown, so no server started here runs on.
class PoolTest : public McpTest {
 protected:
  void SetUp() override {
    McpTest::SetUp();
    pool_ = std::make_unique<McpPool>(host_search_path());
  }
  void TearDown() override {
    clear_clients(*pool_);
    McpTest::TearDown();
  }

  // ASSERT in a void helper returns only from the helper, so a failed save is recorded but the
  // test goes on.
  void save(const std::vector<McpServerEntry>& entries) { ASSERT_TRUE(save_mcp_config(path(), entries).ok()); }
  std::filesystem::path path() const { return dir() / "mcp.json"; }
  McpPool& pool() { return *pool_; }
  // Reads the client map under the pool's own mutex, because calls on other threads add and remove
  // clients.
  std::size_t pooled() {
    std::lock_guard lock(pool_->mutex);
    return pool_->clients.size();
  }
  // Calls without a call id; tests that stop a call use call_tool directly so they can pass one.
  veska::Result<std::string> call(const std::string& server, const std::string& name, json args = json::object()) {
    return call_tool(*pool_, path(), server, name, args);
  }

 private:
  std::unique_ptr<McpPool> pool_;
};

}  // namespace

TEST_F(PoolTest, ListsEnabledConnectorsInIdOrder) {
  auto off = fake_entry("c");
  off.enabled = false;
  // The order given here is b, a and then the turned-off c; the listing comes out in id order.
  // tools=odd makes a's server send a numeric name, null names and a missing schema, and these are
  // passed through as sent.
  save({fake_entry("b", {"tools=none", "env-tool=HOME"}), fake_entry("a", {"tools=odd"}), off});
  auto tools = list_all_tools(pool(), path());
  std::string home = std::getenv("HOME") != nullptr ? std::getenv("HOME") : "(unset)";
  json expected = json::array({
      {{"description", nullptr}, {"inputSchema", {{"properties", {{"text", {{"type", "string"}}}}}, {"type", "object"}}},
       {"name", 42}, {"server", "a"}},
      {{"description", nullptr}, {"inputSchema", nullptr}, {"name", "plain"}, {"server", "a"}},
      {{"description", nullptr}, {"inputSchema", nullptr}, {"name", nullptr}, {"server", "a"}},
      {{"description", "nameless"}, {"inputSchema", nullptr}, {"name", nullptr}, {"server", "a"}},
      {{"description", nullptr}, {"inputSchema", nullptr}, {"name", "env=" + home}, {"server", "b"}},
  });
  // Sent to the page as exactly this text: members in this order.
  EXPECT_EQ(veska::write_record_compact(tools), expected.dump());
  EXPECT_EQ(pooled(), 2u);  // the turned-off connector started nothing

  // A turned-off connector and an unknown id give different errors, and the id lookup is
  // case-sensitive: "A" does not match "a".
  EXPECT_EQ(call("c", "echo").error(), "MCP connector 'c' is turned off");
  EXPECT_EQ(call("A", "echo").error(), "no MCP connector named 'A'");
  // Clearing empties the pool, so both started servers are let go.
  clear_clients(pool());
  EXPECT_EQ(pooled(), 0u);
}

TEST_F(PoolTest, WithoutAFileThereIsNothing) {
  EXPECT_TRUE(list_all_tools(pool(), path()).empty());
  EXPECT_EQ(call("x", "echo").error(), "no MCP connector named 'x'");
}

TEST_F(PoolTest, CallsReuseTheProcessAndContinueIds) {
  auto log = dir() / "log";
  save({fake_entry("s", {"log=" + log.string()})});
  // The two calls go to one process: the same pid comes back.
  auto first = call("s", "pid");
  auto second = call("s", "pid");
  ASSERT_TRUE(first.ok() && second.ok()) << (first.ok() ? second.error() : first.error());
  EXPECT_EQ(*first, *second);
  auto lines = read_text(log);
  // The handshake comes first, so the two calls carry ids 2 and 3, and no initialize appears after
  // id 2, so no second handshake took place.
  EXPECT_NE(lines.find(R"({"id":2,"jsonrpc":"2.0","method":"tools/call")"), std::string::npos) << lines;
  EXPECT_NE(lines.find(R"({"id":3,"jsonrpc":"2.0","method":"tools/call")"), std::string::npos) << lines;
  EXPECT_EQ(lines.find(R"("method":"initialize")", lines.find("\"id\":2")), std::string::npos) << lines;
}

TEST_F(PoolTest, ConnectorEnvironmentReachesTheServerOnly) {
  auto entry = fake_entry("s");
  entry.env = {{"VESKA_MCP_SECRET", "s3cret"}};
  save({entry});
  // The connector's variable reaches the server, and the next check shows it was not set in this
  // process.
  EXPECT_EQ(call("s", "env", {{"name", "VESKA_MCP_SECRET"}}).value(), "s3cret");
  EXPECT_EQ(std::getenv("VESKA_MCP_SECRET"), nullptr);
}

TEST_F(PoolTest, FailedHandshakeIsNotPooledAndIsRetried) {
  auto log = dir() / "log";
  // The listing skips the connector whose handshake fails and still lists the good one; the failed
  // server is not kept in the pool.
  save({fake_entry("bad", {"exit=initialize", "log=" + log.string()}), fake_entry("good")});
  auto tools = list_all_tools(pool(), path());
  ASSERT_FALSE(tools.empty());
  for (const auto& tool : tools) EXPECT_EQ(tool.server, "good");
  EXPECT_EQ(pooled(), 1u);
  // The call starts bad again and returns the handshake failure; the pool still holds only good.
  EXPECT_EQ(call("bad", "echo").error(), "MCP server closed its stdout");
  EXPECT_EQ(pooled(), 1u);
  // Each attempt started the server again.
  auto lines = read_text(log);
  std::size_t starts = 0;
  for (std::size_t at = lines.find("initialize"); at != std::string::npos; at = lines.find("initialize", at + 1)) {
    ++starts;
  }
  // Two starts in the log: one from the listing and one from the call, so a failure is not
  // remembered between uses.
  EXPECT_EQ(starts, 2u) << lines;
}

TEST_F(PoolTest, HungCallIsEvictedWithItsWholeTree) {
  auto pids = dir() / "pids";
  save({fake_entry("s", {"grandchild=" + pids.string()})});
  auto before = call("s", "pid");
  ASSERT_TRUE(before.ok()) << before.error();
  // The limit is lowered only after the first call, so the handshake and that call ran under the
  // default limit.
  pool().limits.call = std::chrono::milliseconds(300);

  // Running out of time removes the client and names the limit in seconds.
  EXPECT_EQ(call("s", "hang").error(), "no response from MCP server within 0.3s");
  EXPECT_EQ(pooled(), 0u);
  int server = 0, grandchild = 0;
  std::ifstream(pids) >> server >> grandchild;
  ASSERT_GT(grandchild, 0);
  // Both the server and its grandchild end, so the removal stops the whole process tree.
  EXPECT_TRUE(wait_until([&] { return !process_running(server) && !process_running(grandchild); }));

  // The next call starts a fresh server.
  pool().limits.call = std::chrono::seconds(30);
  auto after = call("s", "pid");
  ASSERT_TRUE(after.ok()) << after.error();
  // A different pid shows that the next call started a new server.
  EXPECT_NE(*after, *before);
}

TEST_F(PoolTest, ClearingEndsAStuckCallAtOnce) {
  pool().limits.call = std::chrono::minutes(5);
  auto log = dir() / "log";
  save({fake_entry("s", {"log=" + log.string()})});
  // The call hangs in the server; the wait makes sure it has reached the server before the pool is
  // cleared.
  auto stuck = std::async(std::launch::async, [&] { return call("s", "hang"); });
  ASSERT_TRUE(wait_until([&] { return read_text(log).find("tools/call") != std::string::npos; }));

  auto started = std::chrono::steady_clock::now();
  // clear_clients must end the call long before its five-minute limit; less than 5 s is allowed.
  clear_clients(pool());
  ASSERT_EQ(stuck.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
  EXPECT_EQ(stuck.get().error(), "MCP server was stopped");
  EXPECT_EQ(pooled(), 0u);
}

TEST_F(PoolTest, AStuckConnectorDoesNotHoldUpListingOthers) {
  pool().limits.call = std::chrono::minutes(5);
  // a is busy with a call that will not end; the listing must still return b's one tool and leave
  // a out.
  pool().limits.list = std::chrono::milliseconds(1500);
  auto log = dir() / "log";
  save({fake_entry("a", {"log=" + log.string()}), fake_entry("b", {"tools=none", "env-tool=VESKA_NONE"})});
  auto stuck = std::async(std::launch::async, [&] { return call("a", "hang"); });
  ASSERT_TRUE(wait_until([&] { return read_text(log).find("tools/call") != std::string::npos; }));

  auto tools = list_all_tools(pool(), path());
  ASSERT_EQ(tools.size(), 1u);
  EXPECT_EQ(tools[0].name, "env=(unset)");
  clear_clients(pool());
  EXPECT_EQ(stuck.get().error(), "MCP server was stopped");
}

TEST_F(PoolTest, AServerThatEndedIsStartedAgainOncePerCall) {
  // One that ended after a call, and one that ends on every call: the next
  // call or listing starts it again, once, and a call on a server that dies
  // at once gets that failure.
  auto log = dir() / "log";
  // s ends when the tool "die" is called; d ends after every tool call, and each has its own log
  // so the starts can be counted apart.
  save({fake_entry("s", {"exit=tool:die", "log=" + log.string()}),
        fake_entry("d", {"exit=tool:pid", "log=" + log.string() + "-d"})});
  auto pid = call("s", "pid");
  ASSERT_TRUE(pid.ok()) << pid.error();
  EXPECT_EQ(call("s", "die").error(), "MCP server closed its stdout");
  // The old server is reaped (state 0) before the next call, which then starts a new one.
  ASSERT_TRUE(wait_until([&] { return process_state(std::stoi(*pid)) == 0; }));
  auto again = call("s", "pid");
  ASSERT_TRUE(again.ok()) << again.error();
  EXPECT_NE(*again, *pid);
  EXPECT_EQ(call("s", "die").error(), "MCP server closed its stdout");
  // Starts of s: the first call, again after the first die, and again for this listing after the
  // second die, 3 in all; the listing covers both servers.
  EXPECT_EQ(list_all_tools(pool(), path()).size(), 2 * kFakeServerTools.size());

  // Each call on d fails, because its server ends during the call; a failure is returned each time
  // rather than a second start inside one call.
  for (int i = 0; i < 3; ++i) EXPECT_EQ(call("d", "pid").error(), "MCP server closed its stdout");
  auto starts = [](const std::string& lines) {
    std::size_t count = 0;
    for (auto at = lines.find("\"initialize\""); at != std::string::npos; at = lines.find("\"initialize\"", at + 1)) {
      ++count;
    }
    return count;
  };
  EXPECT_EQ(starts(read_text(log)), 3u) << read_text(log);
  // The listing started d; the first call had that server, each later one a new one.
  EXPECT_EQ(starts(read_text(dir() / "log-d")), 3u);
}

TEST_F(PoolTest, AHungStartHoldsUpNoOtherConnectorAndEndsWithASave) {
  // a never finishes its handshake, c takes 1.5 s, and b is ready at once; the listing waits only
  // 500 ms for starts that are still under way.
  pool().limits.initialize = std::chrono::minutes(5);
  pool().limits.listing_wait = std::chrono::milliseconds(500);
  std::atomic<int> ready = 0;
  pool().on_connector_ready = [&] { ++ready; };
  // The tag makes this argument unique, so that processes_matching finds only this test's hung
  // server.
  const std::string hung = "hung-start-" + tag();
  save({fake_entry("a", {"hang=initialize", hung}), fake_entry("b", {"tools=none", "env-tool=VESKA_NONE"}),
        fake_entry("c", {"slow=initialize:1500", "tools=none", "env-tool=VESKA_SLOW"})});
  auto listing = std::async(std::launch::async, [&] { return list_all_tools(pool(), path()); });
  ASSERT_EQ(listing.wait_for(std::chrono::seconds(60)), std::future_status::ready);
  auto tools = listing.get();
  // Only b is listed: a is still starting and c has not finished inside the listing's wait.
  ASSERT_EQ(tools.size(), 1u);
  EXPECT_EQ(tools[0].name, "env=(unset)");
  EXPECT_FALSE(processes_matching(hung).empty());

  // The slow one is told of once it is up, and is listed from then on.
  ASSERT_TRUE(wait_until([&] { return ready == 1; }));
  tools = list_all_tools(pool(), path());
  ASSERT_EQ(tools.size(), 2u);
  EXPECT_EQ(tools[1].server, "c");
  EXPECT_EQ(ready, 1);

  // A call waits for its own connector's start; a save ends that start at once.
  auto stuck = std::async(std::launch::async, [&] { return call("a", "pid"); });
  // After 300 ms the call on a is still waiting for a's start, which runs under the five-minute
  // limit.
  EXPECT_EQ(stuck.wait_for(std::chrono::milliseconds(300)), std::future_status::timeout);
  // The clear ends a's start: the hung process goes away and the waiting call fails with "MCP
  // server was stopped".
  clear_clients(pool());
  EXPECT_TRUE(wait_until([&] { return processes_matching(hung).empty(); }));
  ASSERT_EQ(stuck.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  EXPECT_EQ(stuck.get().error(), "MCP server was stopped");
}

TEST_F(PoolTest, AServerThatEndsMidCallIsReapedWhenItEndsWithoutAnotherRequest) {
  // It closes its output at once and ends a moment later, after the call has failed.
  save({fake_entry("s", {"exit-late=tool:die:300"})});
  auto pid = call("s", "pid");
  ASSERT_TRUE(pid.ok()) << pid.error();
  EXPECT_EQ(call("s", "die").error(), "MCP server closed its stdout");
  // The failed call leaves the client counted in the pool.
  EXPECT_EQ(pooled(), 1u);
  // The ended process must still be reaped (state 0) with no further request to the pool to
  // trigger it.
  EXPECT_TRUE(wait_until([&] { return veska::testing::process_state(std::stoi(*pid)) == 0; }))
      << "state " << veska::testing::process_state(std::stoi(*pid));
}

TEST_F(PoolTest, AServerThatStopsReadingCannotBlockAWrite) {
  pool().limits.call = std::chrono::milliseconds(300);
  save({fake_entry("s", {"deaf-after=initialize"})});
  // Far more than a pipe holds, so the write itself has to wait.
  json big = {{"text", std::string(4 << 20, 'x')}};
  // A write that blocks is held to the call limit too: it times out and the client is removed.
  EXPECT_EQ(call("s", "echo", big).error(), "no response from MCP server within 0.3s");
  EXPECT_EQ(pooled(), 0u);
}

TEST_F(PoolTest, ProgramNamesAreLookedUpOnTheHostPath) {
  // The connector's own PATH reaches the server only; the lookup uses the host's.
  McpServerEntry entry{"s", "fake_mcp_server", {tag()}, {{"PATH", VESKA_FIXTURES_DIR}}, true};
  save({entry});
  EXPECT_EQ(call("s", "pid").error(),
            "could not run 'fake_mcp_server': No such file or directory (os error 2). Give the full path to the "
            "program, or one on Veska's PATH.");
  // A pool whose search path starts with the fixtures folder finds the program; it is cleared by
  // hand because TearDown clears only the fixture's pool.
  McpPool fixtures_on_path(std::string(VESKA_FIXTURES_DIR) + ":" + host_search_path());
  auto found = call_tool(fixtures_on_path, path(), "s", "pid", json::object());
  clear_clients(fixtures_on_path);
  EXPECT_TRUE(found.ok()) << found.error();
}

TEST_F(PoolTest, ConcurrentUsersOfAConnectorShareOneStart) {
  // A slow handshake that succeeds, and one that never answers.
  struct Case {
    std::string mode;
    bool ok;
  };
  // A handshake that succeeds after a delay, and one that never answers within the 3 s limit.
  const Case cases[] = {{"slow=initialize:1000", true}, {"hang=initialize", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.mode);
    clear_clients(pool());
    pool().limits.initialize = std::chrono::seconds(3);
    // The log name takes the first four letters of the mode: "slow" or "hang".
    auto log = dir() / ("log-" + c.mode.substr(0, 4));
    save({fake_entry("s", {c.mode, "log=" + log.string()})});
    std::vector<std::future<veska::Result<std::string>>> calls;
    std::vector<std::future<std::size_t>> listings;
    for (int i = 0; i < 3; ++i) {
      // Three calls and three listings race for the same connector while it starts.
      calls.push_back(std::async(std::launch::async, [&] { return call("s", "pid"); }));
      listings.push_back(std::async(std::launch::async, [&] { return list_all_tools(pool(), path()).size(); }));
    }
    // Every call got the same server's pid, or the same failure.
    std::set<std::string> answers;
    for (auto& answer : calls) {
      auto result = answer.get();
      answers.insert(result.ok() ? *result : result.error());
    }
    // While the start succeeds each listing sees nine tools; when it fails, none.
    for (auto& listing : listings) EXPECT_EQ(listing.get(), c.ok ? 9u : 0u);
    ASSERT_EQ(answers.size(), 1u);
    if (c.ok) {
      EXPECT_EQ(answers.begin()->find_first_not_of("0123456789"), std::string::npos) << *answers.begin();
    } else {
      // All three calls share the one failed start, so they all get the same timeout text.
      EXPECT_EQ(*answers.begin(), "no response from MCP server within 3s");
    }
    EXPECT_EQ(pooled(), c.ok ? 1u : 0u);
    auto lines = read_text(log);
    std::size_t starts = 0;
    for (auto at = lines.find("\"initialize\""); at != std::string::npos; at = lines.find("\"initialize\"", at + 1)) {
      ++starts;
    }
    // Exactly one initialize was sent, so all six users shared a single start.
    EXPECT_EQ(starts, 1u) << lines;
  }
}

TEST_F(PoolTest, AnEndlessLineIsRefusedAndItsServerEvicted) {
  // Ample time to read the longest line allowed, also on a loaded machine: the
  // refusal must come from the length, and comes long before this.
  pool().limits.call = std::chrono::seconds(60);
  auto pids = dir() / "pids";
  save({fake_entry("s", {"endless-line=tools/call", "grandchild=" + pids.string()})});
  EXPECT_EQ(call("s", "echo").error(), "MCP server sent a line longer than 64 MiB");
  EXPECT_EQ(pooled(), 0u);
  int server = 0, grandchild = 0;
  std::ifstream(pids) >> server >> grandchild;
  ASSERT_GT(server, 0);
  // The refused server and its grandchild both end, so the removal ends the whole tree.
  EXPECT_TRUE(wait_until([&] { return !process_running(server) && !process_running(grandchild); }));

  McpLimits limits;
  limits.test = std::chrono::seconds(60);
  // A connector check applies the same line limit to the tools/list reply.
  auto tested = check_connector(path(), fake_entry("t", {"endless-line=tools/list"}), limits, host_search_path());
  EXPECT_EQ(tested.error.value_or(""), "MCP server sent a line longer than 64 MiB");
}

TEST_F(PoolTest, DaemonsThatLeftTheTreeEndWithIt) {
  // Started by a connector test, and by a pooled connector that is then cleared.
  auto tested = dir() / "tested-daemon";
  auto pooled_daemon = dir() / "pooled-daemon";
  McpLimits limits;
  limits.test = std::chrono::seconds(30);
  auto result = check_connector(path(), fake_entry("t", {"daemon=" + tested.string()}), limits, host_search_path());
  EXPECT_TRUE(result.ok) << result.error.value_or("");
  save({fake_entry("s", {"daemon=" + pooled_daemon.string()})});
  auto answer = call("s", "pid");
  EXPECT_TRUE(answer.ok()) << answer.error();
  clear_clients(pool());

  for (const auto& file : {tested, pooled_daemon}) {
    int daemon = 0;
    // The daemon may write its pid late, so the test waits until the file reads as a positive
    // number.
    ASSERT_TRUE(wait_until([&] { return (std::ifstream(file) >> daemon) && daemon > 0; })) << file;
    // Gone, and reaped: not even a zombie is left.
    EXPECT_TRUE(wait_until([&] { return process_state(daemon) == 0; })) << "state " << process_state(daemon);
    // Kills a daemon that is still running so that a failed check does not leave it behind.
    if (process_running(daemon)) ::kill(daemon, SIGKILL);
  }
}

namespace {

// Restarts the search one character past each hit, so matches that overlap are counted too.
std::size_t occurrences(const std::string& text, const std::string& part) {
  std::size_t count = 0;
  for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
  return count;
}

}  // namespace

TEST_F(PoolTest, AStoppedCallFreesItsConnectorAtOnce) {
  // Far longer than the next call and listing may take; before, both waited
  // for the stopped call until this ran out.
  pool().limits.call = std::chrono::seconds(20);
  pool().limits.list = std::chrono::seconds(20);
  // A server that keeps reading is told and kept; one that stays busy with
  // the call is started afresh.
  struct Case {
    std::string tool;
    bool same_server;
  };
  // "hang" keeps reading its input, so it can be sent a cancel notice and kept; "wait" stays busy,
  // so its server is replaced.
  const Case cases[] = {{"hang", true}, {"wait", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.tool);
    clear_clients(pool());
    auto log = dir() / ("log-" + c.tool);
    // Each case clears the pool and saves again so it starts with a new server and its own log.
    save({fake_entry("s", {"log=" + log.string()})});
    auto before = call("s", "pid");
    ASSERT_TRUE(before.ok()) << before.error();
    const std::string id = "call-" + c.tool;
    auto stopped = std::async(std::launch::async, [&] {
      return call_tool(pool(), path(), "s", c.tool, {{"file", (dir() / "never").string()}}, id);
    });
    // Two tools/call lines are the pid call and the call about to be stopped, so the stop happens
    // while that call is running on the server.
    ASSERT_TRUE(wait_until([&] { return occurrences(read_text(log), "tools/call") == 2; }));
    // The next call and a listing are already waiting when the call is stopped.
    auto next = std::async(std::launch::async, [&] { return call("s", "pid"); });
    auto listing = std::async(std::launch::async, [&] { return list_all_tools(pool(), path()).size(); });
    // Stops the call by its id while the next call and the listing are queued behind it.
    cancel_call(pool(), id);

    EXPECT_EQ(stopped.get().error(), "the call was stopped");
    auto after = next.get();
    ASSERT_TRUE(after.ok()) << after.error();
    EXPECT_EQ(*after == *before, c.same_server) << *after << " " << *before;
    // The listing returns all the tools within its limit, so the stopped call no longer holds the
    // connector.
    EXPECT_EQ(listing.get(), kFakeServerTools.size());
    if (c.same_server) {
      // The notice names request 3: id 2 was the pid call and id 3 the call that was stopped.
      EXPECT_NE(read_text(log).find(R"({"jsonrpc":"2.0","method":"notifications/cancelled","params":{"reason":)"
                                    R"("The user stopped the answer.","requestId":3}})"),
                std::string::npos)
          << read_text(log);
    } else {
      EXPECT_TRUE(wait_until([&] { return !process_running(std::stoi(*before)); }));
    }
  }

  // A call stopped before it reached its server never runs there.
  auto log = dir() / "log-wait";
  // Stopping an id before any call uses it makes the later call with that id fail at once; the log
  // of the last server shows that "early" never reached it.
  cancel_call(pool(), "early");
  EXPECT_EQ(call_tool(pool(), path(), "s", "echo", {{"text", "early"}}, "early").error(), "the call was stopped");
  EXPECT_EQ(read_text(log).find("early"), std::string::npos);
}

TEST_F(PoolTest, ASaveStopsOnlyChangedServersOnceTheirCallsHaveEnded) {
  // a stays as it was, b is changed and c removed; each is busy with a call.
  const auto release = dir() / "release";
  std::map<std::string, std::filesystem::path> logs;
  std::vector<McpServerEntry> entries;
  for (const char* id : {"a", "b", "c"}) {
    logs[id] = dir() / (std::string("log-") + id);
    // Each connector logs to its own file so that its calls can be seen one by one.
    entries.push_back(fake_entry(id, {"log=" + logs[id].string()}));
  }
  save(entries);
  std::map<std::string, std::string> pids;
  for (const auto& entry : entries) {
    auto pid = call(entry.id, "pid");
    ASSERT_TRUE(pid.ok()) << pid.error();
    pids[entry.id] = *pid;
  }
  std::vector<std::future<veska::Result<std::string>>> busy;
  for (const auto& entry : entries) {
    busy.push_back(std::async(std::launch::async, [&, id = entry.id] {
      return call(id, "wait", {{"file", release.string()}});
    }));
  }
  for (const auto& [id, log] : logs) {
    // Two tools/call lines per server mean the pid call is done and the wait call is now running.
    ASSERT_TRUE(wait_until([&, log = log] { return occurrences(read_text(log), "tools/call") == 2; })) << id;
  }

  const McpConfig before = load_mcp_config(path());
  auto changed = entries[1];
  // Putting tools=none in front changes b's args, so b counts as changed; c is left out of the
  // save, so it is removed.
  changed.args.insert(changed.args.begin(), "tools=none");
  save({entries[0], changed});
  // Gets the config from before and after the save and compares the two to decide which servers to
  // let go.
  release_changed_clients(pool(), before, load_mcp_config(path()));

  std::ofstream(release) << "go";
  for (auto& answer : busy) {
    auto result = answer.get();
    // Each busy call still finishes with "done" once released: release_changed_clients does not
    // cut running calls short.
    EXPECT_EQ(result.ok() ? *result : result.error(), "done");
  }
  // The servers of b and c end only after their calls; a keeps its process, b starts a new one,
  // and c is unknown.
  EXPECT_TRUE(wait_until([&] { return !process_running(std::stoi(pids["b"])); }));
  EXPECT_TRUE(wait_until([&] { return !process_running(std::stoi(pids["c"])); }));
  EXPECT_EQ(call("a", "pid").value(), pids["a"]);
  auto b = call("b", "pid");
  ASSERT_TRUE(b.ok()) << b.error();
  EXPECT_NE(*b, pids["b"]);
  EXPECT_EQ(call("c", "pid").error(), "no MCP connector named 'c'");
}
