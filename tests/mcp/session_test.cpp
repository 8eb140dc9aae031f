#include "mcp/session.h"

#include <gtest/gtest.h>

#include "mcp/pool.h"
#include "mcp/server_test.h"
#include "mcp_test_support.h"

using namespace veska::mcp;
using namespace veska::mcp::test;
using nlohmann::json;

namespace {

// A short limit where a case is meant to run out of time, a generous one
// elsewhere so that a loaded machine cannot fail the others.
McpLimits short_limits(bool times_out = true) {
  McpLimits limits;
  limits.test = times_out ? std::chrono::milliseconds(400) : std::chrono::seconds(30);
  return limits;
}

const std::vector<std::string> kDefaultTools = {"echo", "env",  "texts", "image", "fail",
                                                "string-error", "hang", "big",   "pid"};

}  // namespace

class SessionModes : public McpTest {};

TEST_F(SessionModes, TestServerOverEveryMode) {
  struct Case {
    std::vector<std::string> args;
    bool ok;
    std::vector<std::string> tools;  // when ok
    std::string error;               // when not ok
  };
  const Case cases[] = {
      {{}, true, kDefaultTools, ""},
      {{"banner=initialize"}, true, kDefaultTools, ""},
      {{"banner=tools/list"}, true, kDefaultTools, ""},
      {{"server-request=initialize"}, true, kDefaultTools, ""},
      {{"server-request=tools/list"}, true, kDefaultTools, ""},
      {{"wrong-ids=tools/list"}, true, kDefaultTools, ""},
      {{"no-result=initialize"}, true, kDefaultTools, ""},
      {{"no-result=tools/list"}, true, {}, ""},
      {{"tools=missing"}, true, {}, ""},
      {{"tools=none"}, true, {}, ""},
      {{"tools=odd"}, true, {"plain"}, ""},
      {{"junk=tools/list:999"}, true, kDefaultTools, ""},
      {{"error-null=initialize"}, false, {}, "MCP error: null"},
      {{"error-null=tools/list"}, false, {}, "MCP error: null"},
      {{"junk=tools/list:1000"}, false, {}, "no response from MCP server"},
      {{"junk=initialize:1000"}, false, {}, "no response from MCP server"},
      {{"invalid-utf8=initialize"}, false, {}, "stream did not contain valid UTF-8"},
      {{"deep=tools/list:511"}, true, {}, ""},
      {{"deep=tools/list:512"}, false, {}, "MCP server sent JSON nested deeper than 512 levels"},
      {{"deep=initialize:100000"}, false, {}, "MCP server sent JSON nested deeper than 512 levels"},
      {{"hang=initialize"}, false, {}, "no response within 0.4s"},
      {{"hang=tools/list"}, false, {}, "no response within 0.4s"},
      {{"no-stdin"}, false, {}, "no response within 0.4s"},
      {{"exit=initialize"}, false, {}, "MCP server closed its stdout\nfatal line 1\nfatal line 2\nfatal line 3"},
      {{"exit=tools/list", "stderr-lines=10"},
       false,
       {},
       "MCP server closed its stdout\nfatal line 5\nfatal line 6\nfatal line 7\nfatal line 8\nfatal line 9\n"
       "fatal line 10"},
      {{"exit=start", "stderr-lines=0"}, false, {}, "MCP server closed its stdout"},
  };
  for (const auto& c : cases) {
    std::string label = c.args.empty() ? "(plain)" : c.args.front();
    bool times_out = c.error.starts_with("no response within");
    auto result = test_server(dir() / "mcp.json", fake_entry("x", c.args), short_limits(times_out), host_search_path());
    EXPECT_EQ(result.ok, c.ok) << label << ": " << result.error.value_or("");
    if (c.ok) {
      EXPECT_EQ(result.tools, c.tools) << label;
      EXPECT_FALSE(result.error.has_value()) << label;
    } else {
      EXPECT_TRUE(result.tools.empty()) << label;
      EXPECT_EQ(result.error.value_or("(none)"), c.error) << label;
    }
  }
}

TEST_F(SessionModes, HandshakeLinesAndIds) {
  auto log = dir() / "received.log";
  auto client = connect_server(fake_config({"log=" + log.string()}), std::chrono::seconds(30), host_search_path());
  ASSERT_TRUE(client.ok()) << client.error();
  auto tools = list_server_tools(**client, deadline_after(std::chrono::seconds(30)));
  ASSERT_TRUE(tools.ok()) << tools.error();
  EXPECT_EQ(tool_names(*tools), kDefaultTools);
  auto answer = call_server_tool(**client, "echo", json{{"text", "héllo\n\"q\""}}, deadline_after(std::chrono::seconds(30)));
  ASSERT_TRUE(answer.ok()) << answer.error();
  EXPECT_EQ(*answer, "héllo\n\"q\"");
  client.value().reset();  // stops the server

  EXPECT_EQ(read_text(log),
            "{\"id\":1,\"jsonrpc\":\"2.0\",\"method\":\"initialize\",\"params\":{\"capabilities\":{},"
            "\"clientInfo\":{\"name\":\"veska\",\"version\":\"0.1.0\"},\"protocolVersion\":\"2024-11-05\"}}\n"
            "{\"jsonrpc\":\"2.0\",\"method\":\"notifications/initialized\",\"params\":{}}\n"
            "{\"id\":2,\"jsonrpc\":\"2.0\",\"method\":\"tools/list\",\"params\":{}}\n"
            "{\"id\":3,\"jsonrpc\":\"2.0\",\"method\":\"tools/call\",\"params\":{\"arguments\":{\"text\":"
            "\"héllo\\n\\\"q\\\"\"},\"name\":\"echo\"}}\n");
}

TEST_F(SessionModes, ToolCallAnswers) {
  auto client = connect_server(fake_config(), std::chrono::seconds(30), host_search_path());
  ASSERT_TRUE(client.ok()) << client.error();
  struct Case {
    std::string tool;
    json args;
    bool ok;
    std::string text;
  };
  const Case cases[] = {
      {"texts", json::object(), true, "a\n\nb"},
      {"image", json::object(), true,
       R"({"content":[{"data":"AAAA","mimeType":"image/png","type":"image"}]})"},
      {"fail", json::object(), false,
       R"(tool reported an error: {"content":[{"text":"boom","type":"text"}],"isError":true})"},
      {"string-error", json::object(), true, "fine"},
      {"echo", nullptr, true, "null"},
      {"echo", json::array({1, 2}), true, "[1,2]"},
  };
  for (const auto& c : cases) {
    auto answer = call_server_tool(**client, c.tool, c.args, deadline_after(std::chrono::seconds(30)));
    ASSERT_EQ(answer.ok(), c.ok) << c.tool << ": " << (answer.ok() ? *answer : answer.error());
    EXPECT_EQ(answer.ok() ? *answer : answer.error(), c.text) << c.tool;
  }
  // A reply larger than the reader's buffer arrives whole.
  auto big = call_server_tool(**client, "big", json{{"size", 300000}}, deadline_after(std::chrono::seconds(30)));
  ASSERT_TRUE(big.ok());
  EXPECT_EQ(big->size(), 300000u);
}

TEST_F(SessionModes, StderrTailIsBoundedAndKeepsTheLastLines) {
  auto result =
      test_server(dir() / "mcp.json", fake_entry("x", {"stderr-flood=1000000", "exit=start"}), short_limits(false), host_search_path());
  ASSERT_FALSE(result.ok);
  std::string error = result.error.value_or("");
  EXPECT_TRUE(error.starts_with("MCP server closed its stdout\n")) << error.substr(0, 200);
  EXPECT_TRUE(error.ends_with("\nlast words\nfatal line 1\nfatal line 2\nfatal line 3")) << error.substr(error.size() - 200);
  EXPECT_LE(error.size(), 6 * 1024 + 200);
}

TEST_F(SessionModes, MissingProgramGivesTheHint) {
  McpServerEntry entry{"x", "veska-no-such-mcp-server", {}, {}, true};
  auto result = test_server(dir() / "mcp.json", entry, short_limits(), host_search_path());
  EXPECT_FALSE(result.ok);
  EXPECT_EQ(result.error.value_or(""),
            "could not run 'veska-no-such-mcp-server': No such file or directory (os error 2). Give the full path "
            "to the program, or one on Veska's PATH.");
  entry.command = "";
  result = test_server(dir() / "mcp.json", entry, short_limits(), host_search_path());
  EXPECT_EQ(result.error.value_or(""),
            "could not run '': No such file or directory (os error 2). Give the full path to the program, or one on "
            "Veska's PATH.");
  entry.command = dir().string();  // a folder is no program
  result = test_server(dir() / "mcp.json", entry, short_limits(), host_search_path());
  EXPECT_EQ(result.error.value_or(""), "could not run '" + dir().string() + "': Permission denied (os error 13)");
}

TEST_F(SessionModes, TestUsesStoredValuesForBlankEnv) {
  std::ofstream(dir() / "mcp.json") << R"({"mcpServers":{"x":{"command":"ignored","env":{"SECRET":"stored"}}}})";
  auto entry = fake_entry("x", {"env-tool=SECRET", "tools=none"});
  entry.env = {{"SECRET", ""}};
  auto result = test_server(dir() / "mcp.json", entry, short_limits(false), host_search_path());
  EXPECT_EQ(result.tools, std::vector<std::string>{"env=stored"}) << result.error.value_or("");
  // Another id finds nothing to restore: the blank value is passed as it is.
  entry.id = "y";
  result = test_server(dir() / "mcp.json", entry, short_limits(false), host_search_path());
  EXPECT_EQ(result.tools, std::vector<std::string>{"env="}) << result.error.value_or("");
}

TEST_F(SessionModes, HungTestKillsTheWholeTree) {
  auto pids_file = dir() / "pids";
  auto result =
      test_server(dir() / "mcp.json", fake_entry("x", {"hang=initialize", "grandchild=" + pids_file.string()}),
                  short_limits(), host_search_path());
  EXPECT_EQ(result.error.value_or(""), "no response within 0.4s");
  int server = 0, grandchild = 0;
  std::ifstream(pids_file) >> server >> grandchild;
  ASSERT_GT(grandchild, 0);
  EXPECT_TRUE(veska::test::wait_until([&] { return !veska::test::process_running(grandchild); }));
}
