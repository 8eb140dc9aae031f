/*
 * Tests how save_mcp_config and load_mcp_config turn connector entries into a file in a temporary
 * folder and back, and how read_mcp_server_entry reads one entry from JSON. The save tests pin the
 * exact text, the trimming and skipping of ids and commands, the filling of blank env values from
 * the file already there, the file's permission bits, and the setting aside of old text that does
 * not read. The load tests run a table of texts in which one wrong detail turns the whole result
 * into an empty config. The entry helper fills defaults so that each case names only what it
 * changes.
 */
#include "mcp/mcp_config.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <string>
#include <vector>

#include "support/temp_dir.h"

using namespace veska::mcp;
using veska::testing::TempDir;

namespace {

// Takes env before enabled and args, unlike the struct, because most cases set only env; the
// values are then moved into the aggregate in the struct's own order: id, command, args, env,
// enabled.
McpServerEntry entry(std::string id, std::string command, std::map<std::string, std::string> env = {},
                     bool enabled = true, std::vector<std::string> args = {}) {
  return McpServerEntry{std::move(id), std::move(command), std::move(args), std::move(env), enabled};
}

}  // namespace

TEST(McpConfigFile, WrittenTextIsExact) {
  TempDir dir;
  auto path = dir / "mcp.json";
  // A turned-off entry writes "enabled": false, args come out as an array indented two spaces per
  // level, and the file ends with no newline after the closing brace.
  ASSERT_TRUE(save_mcp_config(path, {entry("files", "npx", {}, false, {"-y", "pkg"})}).ok());
  EXPECT_EQ(dir.read("mcp.json"),
            "{\n"
            "  \"mcpServers\": {\n"
            "    \"files\": {\n"
            "      \"command\": \"npx\",\n"
            "      \"args\": [\n"
            "        \"-y\",\n"
            "        \"pkg\"\n"
            "      ],\n"
            "      \"enabled\": false\n"
            "    }\n"
            "  }\n"
            "}");
  // A command of blanks only makes the entry be skipped, and the second save replaces the first
  // file whole, so mcpServers is left empty.
  ASSERT_TRUE(save_mcp_config(path, {entry("x", " \t")}).ok());
  EXPECT_EQ(dir.read("mcp.json"), "{\n  \"mcpServers\": {}\n}");
}

TEST(McpConfigFile, SaveTrimsSkipsAndLetsTheLaterEntryWin) {
  TempDir dir;
  auto path = dir / "mcp.json";
  ASSERT_TRUE(save_mcp_config(path, {entry(" files", "first"), entry("files\u3000", " second "), entry("  ", "x"),
                                     entry("blank", "   "), entry("on", "run", {{"K", "v"}}, true)})
                  .ok());
  auto config = load_mcp_config(path);
  ASSERT_EQ(config.mcpServers.size(), 2u);
  EXPECT_EQ(config.mcpServers.at("files").command, " second ");  // the command keeps its spaces
  EXPECT_TRUE(config.mcpServers.at("on").enabled);
  // The enabled entry writes no "enabled" member, so only a false value ever appears in the text.
  EXPECT_EQ(dir.read("mcp.json").find("enabled"), std::string::npos);
}

TEST(McpConfigFile, BlankEnvValuesAreRestored) {
  TempDir dir;
  auto path = dir / "mcp.json";
  ASSERT_TRUE(save_mcp_config(path, {entry("s", "run", {{"TOKEN", "secret"}, {"DROPPED", "old"}})}).ok());
  // Second save: TOKEN is blank and takes "secret" from the entry stored under the same id,
  // DROPPED is no longer given and is not kept, and NEW has no stored value so it stays blank.
  ASSERT_TRUE(save_mcp_config(path, {entry("s", "run", {{"TOKEN", ""}, {"NEW", ""}, {"SET", "x"}}),
                                     entry("renamed", "run", {{"TOKEN", ""}})})
                  .ok());
  auto config = load_mcp_config(path);
  std::map<std::string, std::string> kept{{"NEW", ""}, {"SET", "x"}, {"TOKEN", "secret"}};
  EXPECT_EQ(config.mcpServers.at("s").env, kept);
  // The stored file has no "renamed" entry, so a blank TOKEN there is not filled from the "s"
  // entry.
  EXPECT_EQ(config.mcpServers.at("renamed").env.at("TOKEN"), "");  // looked up by the new id
}

TEST(McpConfigFile, FileIsPrivateAndReplacedWhole) {
  TempDir dir;
  dir.write("mcp.json", "old text");
  ::chmod((dir / "mcp.json").c_str(), 0644);
  // The old file is readable by others and holds text that is not JSON; the save must tighten the
  // mode and set that text aside.
  ASSERT_TRUE(save_mcp_config(dir / "mcp.json", {entry("s", "run", {{"TOKEN", "secret"}})}).ok());
  struct stat info {};
  ASSERT_EQ(::stat((dir / "mcp.json").c_str(), &info), 0);
  // Only the permission bits are compared, so the file type bits in st_mode do not matter.
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  // No temporary file left behind; the text that did not read is kept aside.
  std::vector<std::string> names;
  // Listing the folder shows both that no temporary file is left behind and where the old text
  // went.
  for (const auto& item : std::filesystem::directory_iterator(dir.path())) names.push_back(item.path().filename());
  std::sort(names.begin(), names.end());
  ASSERT_EQ(names.size(), 2u);
  EXPECT_EQ(names[0], "mcp.json");
  // rfind with a start position of 0 can only match at the front, so this is a prefix test on the
  // set-aside file's name.
  EXPECT_EQ(names[1].rfind("mcp.json.damaged-", 0), 0u) << names[1];
  EXPECT_EQ(dir.read(names[1]), "old text");

  // A save into a folder that does not exist fails, and the error is the system message followed
  // by "(os error 2)".
  auto failed = save_mcp_config(dir / "missing" / "mcp.json", {});
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error(), "No such file or directory (os error 2)");
}

TEST(McpConfigFile, LoadFallsBackToNothing) {
  struct Case {
    std::string text;
    std::size_t connectors;
  };
  // Each case pairs a text with the number of connectors it must load. An entry may be an object
  // or an array in the order command, args, env, enabled; a repeated id keeps one entry. In every
  // later case one detail is wrong: extra text after the object, an env value that is not a
  // string, a missing command, a member repeated inside one entry, no mcpServers key, or bytes
  // that are not valid text. Any of these gives zero, not a partial result.
  const Case cases[] = {
      {R"({"mcpServers":{"a":{"command":"x"},"b":["y",["-v"],{"K":"v"},false]}})", 2},
      {R"({"mcpServers":{"a":{"command":"x"},"a":{"command":"later"}}})", 1},
      {R"({"mcpServers":{}, "other": 5} )" "\n", 0},
      {"\xEF\xBB\xBF{\"mcpServers\":{\"a\":{\"command\":\"x\"}}}", 0},
      {R"({"mcpServers":{"a":{"command":"x"}}} x)", 0},
      {R"({"mcpServers":{"a":{"command":"x","env":{"K":5}}}})", 0},
      {R"({"mcpServers":{"a":{"args":[]}}})", 0},
      {R"({"mcpServers":{"a":{"command":"x","command":"y"}}})", 0},
      {R"({"servers":{}})", 0},
      {"{\"mcpServers\":{\"a\":{\"command\":\"\xFF\"}}}", 0},
      {"", 0},
  };
  // Each case gets its own folder, so no case can read a file left by an earlier one.
  for (const auto& c : cases) {
    TempDir dir;
    dir.write("mcp.json", c.text);
    EXPECT_EQ(load_mcp_config(dir / "mcp.json").mcpServers.size(), c.connectors) << c.text;
  }
  TempDir dir;
  // Checks the values, not just the count: for the repeated id a the later command is kept, and
  // the array form b gives args ["-v"] and enabled false.
  dir.write("mcp.json", R"({"mcpServers":{"a":{"command":"x"},"a":{"command":"later"},"b":["y",["-v"],{"K":"v"},false]}})");
  auto config = load_mcp_config(dir / "mcp.json");
  EXPECT_EQ(config.mcpServers.at("a").command, "later");
  EXPECT_EQ(config.mcpServers.at("b").args, std::vector<std::string>{"-v"});
  EXPECT_FALSE(config.mcpServers.at("b").enabled);
  // A file that does not exist loads as an empty config, not as an error.
  EXPECT_TRUE(load_mcp_config(dir / "absent.json").mcpServers.empty());
}

TEST(McpConfigFile, EntriesReadFromPageArguments) {
  // The object form ignores members it does not know, such as "extra", and defaults args to empty
  // and enabled to true.
  auto object = read_mcp_server_entry(nlohmann::json::parse(R"({"id":"a","command":"x","extra":[1]})"));
  ASSERT_TRUE(object.ok());
  EXPECT_TRUE(object->args.empty());
  EXPECT_TRUE(object->enabled);
  // The array form may stop after the command; the positions it leaves out take their defaults.
  auto array = read_mcp_server_entry(nlohmann::json::parse(R"(["a","x"])"));
  ASSERT_TRUE(array.ok());
  EXPECT_EQ(array->command, "x");

  struct Case {
    const char* json;
    const char* error;
  };
  // Errors come back as fixed wording: null env is refused rather than taken as empty, and an
  // array needs at least the id and the command and at most five elements.
  const Case errors[] = {
      {R"({"id":"a"})", "missing field `command`"},
      {R"({"id":"a","command":"x","env":null})", "invalid type: null, expected a map"},
      {R"({"id":"a","command":"x","env":{"K":1}})", "invalid type: integer `1`, expected a string"},
      {R"(["a"])", "invalid length 1, expected struct McpServerEntry with 5 elements"},
      {R"(["a","x",[],{},true,1])", "invalid length 6, expected fewer elements in array"},
      {"null", "invalid type: null, expected struct McpServerEntry"},
  };
  for (const auto& c : errors) {
    auto read = read_mcp_server_entry(nlohmann::json::parse(c.json));
    ASSERT_FALSE(read.ok()) << c.json;
    EXPECT_EQ(read.error(), c.error) << c.json;
  }
}
