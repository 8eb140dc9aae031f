/*
 * Drives one session against the fake MCP server directly, without the pool. connect_server
 * launches the server; list_server_tools and call_server_tool each send a request and wait up to a
 * deadline. The first test has the server log every line it receives, which pins down the exact
 * wire format. The second runs a table of tool answers through call_server_tool's conversion of
 * results into text or an error.
 */
#include "mcp/session.h"

#include <gtest/gtest.h>

#include "mcp/pool.h"
#include "support/mcp_fixtures.h"

using namespace veska::mcp;
using namespace veska::testing;
using nlohmann::json;

class SessionModes : public McpTest {};

TEST_F(SessionModes, HandshakeLinesAndIds) {
  auto log = dir() / "received.log";
  // The log= option makes the fake server write each line it receives to this file; the file is
  // read back once the server has stopped.
  auto client = connect_server(fake_config({"log=" + log.string()}), std::chrono::seconds(30), host_search_path());
  ASSERT_TRUE(client.ok()) << client.error();
  auto tools = list_server_tools(**client, deadline_after(std::chrono::seconds(30)));
  ASSERT_TRUE(tools.ok()) << tools.error();
  EXPECT_EQ(tool_names(*tools), kFakeServerTools);
  auto answer = call_server_tool(**client, "echo", json{{"text", "héllo\n\"q\""}}, deadline_after(std::chrono::seconds(30)));
  ASSERT_TRUE(answer.ok()) << answer.error();
  EXPECT_EQ(*answer, "héllo\n\"q\"");
  // This has to come before the log is read, so the server has finished writing it.
  client.value().reset();  // stops the server

  // Ids count up from 1 across the requests, the initialized notification carries no id, and keys
  // come out sorted, the way nlohmann's default object orders them.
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
  // Each case gives the expected text on success or the error text on failure: text parts are
  // joined with a blank line, a non-text part comes back as the content JSON, an error result with
  // no text gets a fixed message, and an echoed null or array is dumped as JSON.
  const Case cases[] = {
      {"texts", json::object(), true, "a\n\nb"},
      {"image", json::object(), true,
       R"({"content":[{"data":"AAAA","mimeType":"image/png","type":"image"}]})"},
      {"fail", json::object(), false, "boom"},
      {"silent-failure", json::object(), false, "the tool reported an error without saying why"},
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
