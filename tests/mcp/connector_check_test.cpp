// Checking a connector before it is saved: the handshake and listing of a
// server started outside the pool, and what the check reports when it fails.
#include "mcp/connector_check.h"

#include <gtest/gtest.h>

#include <fstream>

#include "support/mcp_fixtures.h"

using namespace veska::mcp;
using namespace veska::testing;

namespace {

// A short limit where a case is meant to run out of time, a generous one
// elsewhere so that a loaded machine cannot fail the others.
McpLimits short_limits(bool times_out = true) {
  // Starts from the default McpLimits and changes only the time allowed for a check.
  McpLimits limits;
  // The 400 ms limit shows up in the expected errors as "0.4s", so changing it means changing
  // those strings too.
  limits.test = times_out ? std::chrono::milliseconds(400) : std::chrono::seconds(30);
  return limits;
}

}  // namespace

// Names the suite over McpTest, whose dir(), fake_entry and host_search_path() the cases use.
class CheckConnectorTest : public McpTest {};

TEST_F(CheckConnectorTest, OverEveryMode) {
  struct Case {
    std::vector<std::string> args;
    bool ok;
    std::vector<std::string> tools;  // when ok
    std::string error;               // when not ok
  };
  const Case cases[] = {
      {{}, true, kFakeServerTools, ""},
      {{"banner=initialize"}, true, kFakeServerTools, ""},
      {{"banner=tools/list"}, true, kFakeServerTools, ""},
      {{"server-request=initialize"}, true, kFakeServerTools, ""},
      {{"server-request=tools/list"}, true, kFakeServerTools, ""},
      {{"wrong-ids=tools/list"}, true, kFakeServerTools, ""},
      {{"no-result=initialize"}, true, kFakeServerTools, ""},
      {{"no-result=tools/list"}, true, {}, ""},
      {{"tools=missing"}, true, {}, ""},
      {{"tools=none"}, true, {}, ""},
      {{"tools=odd"}, true, {"plain"}, ""},
      {{"junk=tools/list:999"}, true, kFakeServerTools, ""},
      {{"error-null=initialize"}, false, {}, "MCP error: null"},
      {{"error-null=tools/list"}, false, {}, "MCP error: null"},
      {{"junk=tools/list:1000"}, false, {}, "no response from MCP server"},
      {{"junk=initialize:1000"}, false, {}, "no response from MCP server"},
      {{"invalid-utf8=initialize"}, false, {}, "stream did not contain valid UTF-8"},
      {{"nul-tail=tools/list"}, true, kFakeServerTools, ""},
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
  // All cases share one fixture folder; each check starts its own server outside any pool.
  for (const auto& c : cases) {
    std::string label = c.args.empty() ? "(plain)" : c.args.front();
    // Only the cases that are meant to time out get the 400 ms limit; the rest get 30 s so that a
    // slow machine cannot make them fail.
    bool times_out = c.error.starts_with("no response within");
    // The config path is passed so that blank env values can be filled from the stored entry; the
    // search path is used to find the program.
    auto result = check_connector(dir() / "mcp.json", fake_entry("x", c.args), short_limits(times_out), host_search_path());
    EXPECT_EQ(result.ok, c.ok) << label << ": " << result.error.value_or("");
    // A passing check carries the tools and no error; a failing one carries the error and no
    // tools.
    if (c.ok) {
      EXPECT_EQ(result.tools, c.tools) << label;
      EXPECT_FALSE(result.error.has_value()) << label;
    } else {
      EXPECT_TRUE(result.tools.empty()) << label;
      EXPECT_EQ(result.error.value_or("(none)"), c.error) << label;
    }
  }
}

TEST_F(CheckConnectorTest, StderrTailIsBoundedAndKeepsTheLastLines) {
  // A million stderr lines, then the server exits at start: the error must stay small and still
  // keep the end of the output.
  auto result =
      check_connector(dir() / "mcp.json", fake_entry("x", {"stderr-flood=1000000", "exit=start"}), short_limits(false), host_search_path());
  ASSERT_FALSE(result.ok);
  std::string error = result.error.value_or("");
  EXPECT_TRUE(error.starts_with("MCP server closed its stdout\n")) << error.substr(0, 200);
  EXPECT_TRUE(error.ends_with("\nlast words\nfatal line 1\nfatal line 2\nfatal line 3")) << error.substr(error.size() - 200);
  // The bound is 6 KiB of kept stderr plus 200 characters for the header: 6144 + 200 = 6344.
  EXPECT_LE(error.size(), 6 * 1024 + 200);
}

TEST_F(CheckConnectorTest, MissingProgramGivesTheHint) {
  // A program that cannot be found, and an empty command, both fail on start and add the hint
  // about the full path or PATH.
  McpServerEntry entry{"x", "veska-no-such-mcp-server", {}, {}, true};
  auto result = check_connector(dir() / "mcp.json", entry, short_limits(), host_search_path());
  EXPECT_FALSE(result.ok);
  EXPECT_EQ(result.error.value_or(""),
            "could not run 'veska-no-such-mcp-server': No such file or directory (os error 2). Give the full path "
            "to the program, or one on Veska's PATH.");
  entry.command = "";
  result = check_connector(dir() / "mcp.json", entry, short_limits(), host_search_path());
  EXPECT_EQ(result.error.value_or(""),
            "could not run '': No such file or directory (os error 2). Give the full path to the program, or one on "
            "Veska's PATH.");
  // A folder is found but cannot be run; its error is permission denied and carries no hint, so
  // the hint is tied to the program being missing.
  entry.command = dir().string();  // a folder is no program
  result = check_connector(dir() / "mcp.json", entry, short_limits(), host_search_path());
  EXPECT_EQ(result.error.value_or(""), "could not run '" + dir().string() + "': Permission denied (os error 13)");
}

TEST_F(CheckConnectorTest, UsesStoredValuesForBlankEnv) {
  // The stored entry's command is never run; only its env value is used to fill the blank one.
  std::ofstream(dir() / "mcp.json") << R"({"mcpServers":{"x":{"command":"ignored","env":{"SECRET":"stored"}}}})";
  auto entry = fake_entry("x", {"env-tool=SECRET", "tools=none"});
  // With env-tool the fake server reports the variable as a tool named "env=<value>", so the tool
  // list shows what the server actually got.
  entry.env = {{"SECRET", ""}};
  auto result = check_connector(dir() / "mcp.json", entry, short_limits(false), host_search_path());
  EXPECT_EQ(result.tools, std::vector<std::string>{"env=stored"}) << result.error.value_or("");
  // Another id finds nothing to restore: the blank value is passed as it is.
  entry.id = "y";
  result = check_connector(dir() / "mcp.json", entry, short_limits(false), host_search_path());
  EXPECT_EQ(result.tools, std::vector<std::string>{"env="}) << result.error.value_or("");
}

TEST_F(CheckConnectorTest, HungCheckKillsTheWholeTree) {
  // The fake server writes its own pid and then its grandchild's pid to this file.
  auto pids_file = dir() / "pids";
  auto result =
      check_connector(dir() / "mcp.json", fake_entry("x", {"hang=initialize", "grandchild=" + pids_file.string()}),
                  short_limits(), host_search_path());
  EXPECT_EQ(result.error.value_or(""), "no response within 0.4s");
  int server = 0, grandchild = 0;
  std::ifstream(pids_file) >> server >> grandchild;
  ASSERT_GT(grandchild, 0);
  // Waiting for the grandchild to end, after the check has timed out, shows that the check ends
  // the whole process tree and not only the server it started.
  EXPECT_TRUE(veska::testing::wait_until([&] { return !veska::testing::process_running(grandchild); }));
}
