/*
 * Tests the MCP commands end to end through call_command on a FakeApp, with fake servers built
 * from fixture entries. Config changes are read back from mcp.json, announcements are counted from
 * mcp-changed events, and the client pool is checked under its mutex. Cases cover listing and
 * saving servers, failed saves, tool listing and calls, test runs of an unsaved server, and a save
 * or cancel while a call hangs.
 */
#include <gtest/gtest.h>

#include <map>

#include <nlohmann/json.hpp>

#include "app/commands/dispatcher.h"
#include "lib/records/json_text.h"
#include "mcp/mcp_config.h"
#include "mcp/pool.h"
#include "support/fake_app.h"
#include "support/mcp_fixtures.h"

using namespace veska::mcp;
using namespace veska::testing;
using veska::testing::call_command;
using veska::testing::FakeApp;
using nlohmann::json;

namespace {

class McpCommands : public McpTest {
 protected:
  FakeApp app;

  // Calls a command that must succeed and returns its reply parsed as JSON.
  json ok_value(std::string_view name, const json& args = json::object()) {
    auto reply = call_command(app.handle(), name, args.dump());
    EXPECT_TRUE(reply.ok) << name << ": " << reply.json;
    return json::parse(reply.json);
  }
  // Calls a command that must fail and returns its error message, which replies carry as a JSON
  // string.
  std::string error_of(std::string_view name, const json& args = json::object()) {
    auto reply = call_command(app.handle(), name, args.dump());
    EXPECT_FALSE(reply.ok) << name << ": " << reply.json;
    return json::parse(reply.json).get<std::string>();
  }
  // Builds the object form of a server that the set and test commands take.
  json server_json(const McpServerEntry& entry) {
    return {{"id", entry.id}, {"command", entry.command}, {"args", entry.args}, {"env", entry.env},
            {"enabled", entry.enabled}};
  }
  // Counts mcp-changed events, each of which must carry a null payload.
  std::size_t changed_events() {
    std::size_t count = 0;
    for (const auto& event : app.context().events()) {
      if (event.name == "mcp-changed") {
        EXPECT_EQ(event.payload_json, "null");
        ++count;
      }
    }
    return count;
  }
  // The lock is held so the pool is not counted while another thread changes it.
  std::size_t pooled() {
    std::lock_guard lock(app.state()->mcp.mutex);
    return app.state()->mcp.clients.size();
  }
};

}  // namespace

TEST_F(McpCommands, ConfigPathAndServers) {
  EXPECT_EQ(ok_value("mcp_config_path"), (app.data_dir() / "mcp.json").string());
  EXPECT_EQ(ok_value("mcp_get_servers"), json::array());

  app.dir().write("mcp.json", R"({"mcpServers":{"b":{"command":"y","enabled":false},
                                   "a":{"command":"x","args":["1"],"env":{"TOKEN":"secret","U":"v"}}}})");
  // Listed servers come sorted by id, with defaults filled in and env values blanked but their
  // keys kept.
  auto reply = call_command(app.handle(), "mcp_get_servers");
  ASSERT_TRUE(reply.ok);
  EXPECT_EQ(reply.json,
            R"([{"id":"a","command":"x","args":["1"],"env":{"TOKEN":"","U":""},"enabled":true},)"
            R"({"id":"b","command":"y","args":[],"env":{},"enabled":false}])");
}

TEST_F(McpCommands, SetServersSavesAndAnnounces) {
  app.dir().write("mcp.json", R"({"mcpServers":{"a":{"command":"x","env":{"TOKEN":"secret"}}}})");
  // An empty env value keeps the saved one, a server may be given as a positional array, and the
  // extra state key does not fail the call.
  auto reply = call_command(app.handle(), "mcp_set_servers",
                            R"({"servers":[{"id":"a","command":"x","env":{"TOKEN":""}},["b","y"]],"state":1})");
  ASSERT_TRUE(reply.ok) << reply.json;
  EXPECT_EQ(reply.json, "null");
  EXPECT_EQ(changed_events(), 1u);
  auto config = load_mcp_config(app.data_dir() / "mcp.json");
  EXPECT_EQ(config.mcpServers.at("a").env.at("TOKEN"), "secret");
  EXPECT_EQ(config.mcpServers.at("b").command, "y");
}

// Two wrong shapes for servers: each fails with an argument error and leaves every file and event
// as it was.
TEST_F(McpCommands, BadServersChangeNothing) {
  app.dir().write("mcp.json", R"({"mcpServers":{}})");
  auto before = veska::testing::snapshot_files(app.data_dir());
  EXPECT_EQ(error_of("mcp_set_servers", {{"servers", json::array({{{"id", "a"}}})}}),
            "invalid args `servers` for command `mcp_set_servers`: missing field `command`");
  EXPECT_EQ(error_of("mcp_set_servers", {{"servers", {{"id", "a"}}}}),
            "invalid args `servers` for command `mcp_set_servers`: invalid type: map, expected a sequence");
  EXPECT_EQ(veska::testing::snapshot_files(app.data_dir()), before);
  EXPECT_EQ(changed_events(), 0u);
}

// A tool call first puts server s in the pool; then a save that cannot write must fail with the OS
// error and touch neither the pool nor the events.
TEST_F(McpCommands, FailedSaveKeepsThePoolAndSendsNothing) {
  ASSERT_TRUE(save_mcp_config(app.data_dir() / "mcp.json", {fake_entry("s")}).ok());
  ASSERT_EQ(ok_value("mcp_call_tool", {{"server", "s"}, {"name", "texts"}, {"args", json::object()}}), "a\n\nb");
  // A folder where the file should go cannot be replaced.
  std::filesystem::remove(app.data_dir() / "mcp.json");
  std::filesystem::create_directories(app.data_dir() / "mcp.json" / "inside");
  EXPECT_EQ(error_of("mcp_set_servers", {{"servers", json::array()}}), "Is a directory (os error 21)");
  EXPECT_EQ(changed_events(), 0u);
  EXPECT_EQ(pooled(), 1u);
  // Stops the pooled server that the call started.
  veska::mcp::clear_clients(app.state()->mcp);
}

TEST_F(McpCommands, ListCallAndTestThroughTheDispatcher) {
  auto a = fake_entry("a", {"tools=odd"});
  auto off = fake_entry("off");
  off.enabled = false;
  // The disabled server comes first in the list; it is saved but never gets a client.
  ASSERT_TRUE(ok_value("mcp_set_servers", {{"servers", {server_json(off), server_json(a)}}}).is_null());

  auto reply = call_command(app.handle(), "mcp_list_tools");
  ASSERT_TRUE(reply.ok);
  // Tool fields pass through as the server sent them, here a numeric name and a null description,
  // each tagged with its server.
  EXPECT_TRUE(reply.json.starts_with(
      R"([{"description":null,"inputSchema":{"properties":{"text":{"type":"string"}},"type":"object"},"name":42,)"
      R"("server":"a"},)"))
      << reply.json;
  EXPECT_EQ(json::parse(reply.json).size(), 4u);

  EXPECT_EQ(ok_value("mcp_call_tool", {{"server", "a"}, {"name", "echo"}, {"args", {{"text", "hi"}}}}), "hi");
  // A null args counts as given: the error is about the turned-off server, whereas leaving the key
  // out is an argument error.
  EXPECT_EQ(error_of("mcp_call_tool", {{"server", "off"}, {"name", "echo"}, {"args", nullptr}}),
            "MCP connector 'off' is turned off");
  EXPECT_EQ(error_of("mcp_call_tool", {{"server", "a"}, {"name", "echo"}}),
            "invalid args `args` for command `mcp_call_tool`: command mcp_call_tool missing required key args");

  // Testing takes a server object directly, without saving it, and lists its tool names. A program
  // that cannot be run gives ok false with the OS error, not a failed reply.
  auto tested = call_command(app.handle(), "mcp_test_server", json{{"server", server_json(fake_entry("t"))}}.dump());
  ASSERT_TRUE(tested.ok);
  EXPECT_EQ(tested.json,
            R"({"ok":true,"tools":["echo","env","texts","image","fail","string-error","hang","big","pid"]})");
  auto missing = fake_entry("t");
  missing.command = "/nonexistent/server";
  tested = call_command(app.handle(), "mcp_test_server", json{{"server", server_json(missing)}}.dump());
  EXPECT_EQ(tested.json,
            R"({"ok":false,"tools":[],"error":"could not run '/nonexistent/server': No such file or directory )"
            R"((os error 2). Give the full path to the program, or one on Veska's PATH."})");

  // Saving stops the pooled server.
  ASSERT_EQ(pooled(), 1u);
  ok_value("mcp_set_servers", {{"servers", json::array()}});
  EXPECT_EQ(pooled(), 0u);
  EXPECT_EQ(ok_value("mcp_list_tools"), json::array());
}

TEST_F(McpCommands, SavingWhileACallIsStuckReturnsAtOnceAndLeavesTheCallRunning) {
  // Five minutes keeps the hanging tool from timing out on its own, and the log lets the test wait
  // until the server has received the call.
  app.state()->mcp.limits.call = std::chrono::minutes(5);
  auto log = dir() / "log";
  auto entry = fake_entry("s", {"log=" + log.string()});
  ok_value("mcp_set_servers", {{"servers", {server_json(entry)}}});

  veska::testing::ReplyCollector replies;
  veska::CommandRunners runners;
  auto invoke = [&](std::string name, json payload) {
    veska::platform::Invocation invocation;
    invocation.name = name;
    invocation.payload = std::move(payload);
    invocation.app = app.handle();
    invocation.resolve = replies.resolver(name);
    ASSERT_TRUE(veska::command_invoke_handler(runners)(std::move(invocation)));
  };
  // Dispatched asynchronously with a callId, so the call can be cancelled later while the test
  // thread carries on.
  invoke("mcp_call_tool", {{"server", "s"}, {"name", "hang"}, {"args", json::object()}, {"callId", "stuck"}});
  ASSERT_TRUE(veska::testing::wait_until([&] { return read_text(log).find("tools/call") != std::string::npos; }));

  // Saved unchanged, the connector keeps its server; changed, it leaves the
  // pool. Neither save waits for the call, nor ends it.
  auto changed = entry;
  changed.args.insert(changed.args.begin(), "tools=none");
  for (const auto& [saved, still_pooled] : {std::pair{entry, 1u}, std::pair{changed, 0u}}) {
    auto started = std::chrono::steady_clock::now();
    ok_value("mcp_set_servers", {{"servers", {server_json(saved)}}});
    // Five seconds is far below the call limit, so a save that waited for the call would fail
    // here.
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
    EXPECT_EQ(pooled(), still_pooled);
  }

  // Still running, it is stopped by its id.
  invoke("mcp_cancel_call", {{"callId", "stuck"}});
  ASSERT_TRUE(replies.wait_for(2, std::chrono::seconds(10)));
  std::map<std::string, std::string> answers;
  for (const auto& [name, reply] : replies.replies()) answers[name] = reply.json;
  // Once cancelled, the stuck call answers with a stop error, and the cancel itself replies null.
  EXPECT_EQ(answers["mcp_call_tool"], "\"the call was stopped\"");
  EXPECT_EQ(answers["mcp_cancel_call"], "null");
}
