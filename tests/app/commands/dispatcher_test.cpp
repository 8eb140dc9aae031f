// Command selection, the one-reply rule and the async path of the dispatcher.
#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <mutex>
#include <set>
#include <thread>

#include "app/commands/command.h"
#include "app/commands/command_table.h"
#include "app/commands/dispatcher.h"
#include "lib/records/json_text.h"
#include "lib/records/user_records.h"
#include "support/fake_app.h"
#include "support/gate.h"

namespace veska {
namespace {

using testing::call_command;
using testing::FakeApp;

TEST(CommandTable, FindsEveryCommandByItsExactName) {
  // Lookup must return the table's own entry, not an equal copy, for every declared name.
  for (const auto& entry : command_table().commands()) EXPECT_EQ(find_command(entry.name), &entry) << entry.name;
  for (auto name : {"start_engine", "mcp_list_tools", "mcp_call_tool", "mcp_test_server"})
    EXPECT_EQ(find_command(name)->kind, CommandKind::Async) << name;
}

// Each case builds a CommandTable from one bad list and expects the constructor to throw
// std::logic_error with exactly the given text.
TEST(CommandTable, ADeclarationMistakeStopsTheTable) {
  auto body = [] { return true; };
  struct Case {
    const char* what;
    std::vector<Command> commands;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"a name twice", {sync_command("a", body), async_command("a", body)}, "command declared twice: a"},
      {"no body", {Command{.name = "b"}}, "command b has no body"},
      {"no name", {sync_command("", body)}, "not a command name: ``"},
  };
  for (const auto& c : cases) {
    try {
      CommandTable table(c.commands);
      ADD_FAILURE() << c.what << ": accepted";
    } catch (const std::logic_error& error) {
      EXPECT_EQ(error.what(), c.error) << c.what;
    }
  }
}

TEST(Dispatcher, UnknownNamesAreLeftToTheShell) {
  FakeApp app;
  CommandRunners runners;
  const auto invoke = command_invoke_handler(runners);
  // Names that differ from a match by case, length, a trailing space or extra characters, plus an
  // empty name and one with a colon and a bar; none may match.
  const char* names[] = {
      "Get_settings",            // another case
      "get_setting",             // one letter short
      "get_settings ",           // no trimming
      "org_gett",                // 8 characters
      "schedules_remove1",       // 17
      "get_provider_account1",   // 21, no match
      "telegram_get_config1",    // 20
      "get_control_plane_url_",  // 22
      "",
      "plugin:event|listen",
  };
  for (const char* name : names) {
    bool replied = false;
    platform::Invocation invocation{name, nlohmann::json::object(), app.handle(),
                                    [&](platform::CommandReply) { replied = true; }};
    // For a name it does not know, the handler returns false and never calls resolve, leaving the
    // answer to the shell.
    EXPECT_FALSE(invoke(std::move(invocation))) << name;
    EXPECT_FALSE(replied) << name;
    EXPECT_EQ(call_command(app.handle(), name).json, json_string(std::string("Command ") + name + " not found"));
  }
}

TEST(Dispatcher, EveryCommandRepliesExactlyOnce) {
  // Without managed state nothing touches a store, the engine or a server.
  FakeApp app(/*manage_state=*/false);
  testing::ReplyCollector collector;
  CommandRunners runners;
  const auto invoke = command_invoke_handler(runners);
  std::size_t sent = 0;
  for (const auto& entry : command_table().commands()) {
    // Their only parameter is the app handle, so their bodies would run for real.
    if (entry.name == "start_engine" || entry.name == "mcp_list_tools") continue;
    ++sent;
    // A raw payload in place of a JSON object: whatever a command makes of it, it must still
    // reply.
    platform::Invocation invocation{std::string(entry.name), platform::RawPayload{"x"}, app.handle(),
                                    collector.resolver(std::string(entry.name))};
    EXPECT_TRUE(invoke(std::move(invocation))) << entry.name;
  }
  ASSERT_TRUE(collector.wait_for(sent));
  std::map<std::string, int> count;
  for (const auto& [name, reply] : collector.replies()) ++count[name];
  // Replies are keyed by name, so a duplicate shows up as a count of two below rather than as an
  // extra key.
  EXPECT_EQ(count.size(), 36u);
  for (const auto& [name, n] : count) EXPECT_EQ(n, 1) << name;
}

// Twenty-four calls of one async command are in flight at once; each tag must come back exactly
// once, all as errors.
TEST(Dispatcher, SeveralAsyncCommandsInFlightEachGetOneReply) {
  FakeApp app;
  testing::ReplyCollector collector;
  CommandRunners runners;
  const auto invoke = command_invoke_handler(runners);
  const int kCalls = 24;
  for (int i = 0; i < kCalls; ++i) {
    // Missing arguments: the reply comes from the task without any MCP work.
    platform::Invocation invocation{"mcp_call_tool", nlohmann::json::object(), app.handle(),
                                    collector.resolver(std::to_string(i))};
    ASSERT_TRUE(invoke(std::move(invocation)));
  }
  ASSERT_TRUE(collector.wait_for(kCalls));
  auto replies = collector.replies();
  EXPECT_EQ(replies.size(), static_cast<std::size_t>(kCalls));
  std::set<std::string> tags;
  for (const auto& [tag, reply] : replies) {
    tags.insert(tag);
    EXPECT_FALSE(reply.ok);
  }
  EXPECT_EQ(tags.size(), static_cast<std::size_t>(kCalls));
}

// Fills all async workers but one with bodies held at a gate, then checks that a quick command
// still replies before the gate opens.
TEST(Dispatcher, SlowAsyncCommandsLeaveRoomForAnother) {
  testing::Gate gate;
  const CommandTable table({async_command("slow", [&] { gate.pass(); return true; }),
                            async_command("quick", [] { return true; })});
  testing::ReplyCollector collector;
  CommandRunners runners;
  // One fewer than the worker bound, so a worker stays free for the quick command.
  const int slow = static_cast<int>(kAsyncCommandWorkers) - 1;
  for (int i = 0; i < slow; ++i) {
    ASSERT_TRUE(dispatch_command(table, runners, {"slow", nlohmann::json::object(), {}, collector.resolver("slow")}));
  }
  // Waits until every slow body is inside the gate, so they hold their workers while the quick one
  // is sent.
  ASSERT_TRUE(gate.wait_for_waiting(slow));
  ASSERT_TRUE(dispatch_command(table, runners, {"quick", nlohmann::json::object(), {}, collector.resolver("quick")}));
  ASSERT_TRUE(collector.wait_for(1));
  // The first reply must be the quick one, since no slow body can end before the gate opens.
  EXPECT_EQ(collector.replies().front().first, "quick");
  gate.open();
  ASSERT_TRUE(collector.wait_for(1 + slow));
}

// Forty calls of one sync command, each recording its n; order, overlap and thread are checked
// once all have replied.
TEST(Dispatcher, SyncCommandsRunOneAtATimeInArrivalOrderOffTheCallersThread) {
  std::mutex mutex;
  std::vector<std::int64_t> order;
  std::atomic<int> running = 0;
  std::atomic<bool> overlapped = false;
  std::atomic<bool> on_caller = false;
  const auto caller = std::this_thread::get_id();
  const CommandTable table({sync_command("step", [&](std::int64_t n) {
    // running counts bodies in flight, so a value above one means two of them overlapped.
    if (++running > 1) overlapped = true;
    if (std::this_thread::get_id() == caller) on_caller = true;
    std::this_thread::yield();
    {
      std::lock_guard lock(mutex);
      order.push_back(n);
    }
    --running;
    return n;
  }, arg<std::int64_t>("n"))});
  testing::ReplyCollector collector;
  CommandRunners runners;
  constexpr int kCalls = 40;
  for (int n = 0; n < kCalls; ++n) {
    // Dispatched in order 0 to 39 from this thread, and each reply is tagged with its n.
    ASSERT_TRUE(dispatch_command(table, runners, {"step", nlohmann::json{{"n", n}}, {}, collector.resolver(std::to_string(n))}));
  }
  ASSERT_TRUE(collector.wait_for(kCalls));
  std::vector<std::int64_t> expected(kCalls);
  for (int n = 0; n < kCalls; ++n) expected[n] = n;
  EXPECT_EQ(order, expected);
  EXPECT_FALSE(overlapped);
  EXPECT_FALSE(on_caller);
  // Each answered from the command thread with its own value.
  for (const auto& [tag, reply] : collector.replies()) EXPECT_EQ(reply.json, tag);
}

// Binds a body taking app state, a required string and an optional integer, and checks that
// arguments are read left to right, that the first failure is reported and that the body is then
// skipped.
TEST(BindCommand, ReadsParametersInOrderAndStopsAtTheFirstFailure) {
  int ran = 0;
  auto handler = bind_command(
      [&](AppState& state, std::string text, std::optional<std::int64_t> id) -> Result<std::string> {
        ++ran;
        return text + ":" + std::to_string(id.value_or(0)) + ":" + state.data_dir.filename().string();
      },
      state_param, arg<std::string>("text"), arg<std::optional<std::int64_t>>("id"));
  FakeApp app;
  auto invoke = [&](nlohmann::json payload, const platform::AppHandle& handle) {
    // The invocation's name shows up in the error texts; resolve is left null because the bound
    // handler returns its reply.
    platform::Invocation invocation{"sign_message", std::move(payload), handle, nullptr};
    return handler(invocation);
  };

  // The reply is the body's string as JSON: text, id and the last part of the data folder, joined
  // by colons.
  auto reply = invoke({{"text", "hi"}, {"id", -3}}, app.handle());
  EXPECT_TRUE(reply.ok);
  EXPECT_EQ(reply.json, json_string("hi:-3:" + app.data_dir().filename().string()));

  // text is missing and id is mistyped, but only text, the first parameter, is reported.
  reply = invoke({{"id", "x"}}, app.handle());
  EXPECT_FALSE(reply.ok);
  EXPECT_EQ(reply.json, json_string("invalid args `text` for command `sign_message`: command sign_message missing "
                                    "required key text"));

  // The arguments are fine but no state is managed, so the state parameter fails and the body does
  // not run.
  FakeApp unmanaged(false);
  reply = invoke({{"text", "hi"}}, unmanaged.handle());
  EXPECT_EQ(reply.json, json_string("state not managed for field `state` on command `sign_message`. You must call "
                                    "`.manage()` before using this command"));
  EXPECT_EQ(ran, 1);
}

// An error status becomes a failed reply with its message as a JSON string; an empty status, a
// missing optional and plain values become their JSON.
TEST(BindCommand, BodyResultsAndErrorsBecomeReplies) {
  auto failing = bind_command([]() -> Status { return make_error("disk on fire"); });
  platform::Invocation invocation{"x", nlohmann::json::object(), {}, nullptr};
  auto reply = failing(invocation);
  EXPECT_FALSE(reply.ok);
  EXPECT_EQ(reply.json, "\"disk on fire\"");
  auto nothing = bind_command([]() -> Status { return ok_status(); });
  EXPECT_EQ(nothing(invocation).json, "null");
  auto none = bind_command([]() -> std::optional<Org> { return std::nullopt; });
  EXPECT_EQ(none(invocation).json, "null");
  auto yes = bind_command([] { return true; });
  EXPECT_EQ(yes(invocation).json, "true");
}

}  // namespace
}  // namespace veska
