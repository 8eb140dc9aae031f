// The connector presets the page offers, run for real: the official
// filesystem and memory MCP servers from web/node_modules, started with node.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <set>

#include <nlohmann/json.hpp>

#include "mcp/pool.h"
#include "platform/process_tree.h"
#include "support/fake_app.h"
#include "support/process_probe.h"

using veska::testing::call_command;
using veska::testing::FakeApp;
using nlohmann::json;

namespace {

// Builds the path to a package's entry script under the source tree's web/node_modules, so SetUp
// can name the exact missing file when the packages have not been installed.
std::string server_script(const std::string& package) {
  return std::string(VESKA_SOURCE_DIR) + "/web/node_modules/@modelcontextprotocol/" + package + "/dist/index.js";
}

// Processes whose parent is this test: the servers we started and still hold.
std::vector<pid_t> our_children() {
  std::vector<pid_t> children;
  // Keeps only node processes whose parent is this process, so node servers started by anything
  // else on the machine are not counted; a pid whose stat cannot be read is skipped.
  for (pid_t pid : veska::testing::processes_matching("node")) {
    const auto stat = veska::platform::read_process_stat(pid);
    if (stat && stat->parent == ::getpid()) children.push_back(pid);
  }
  return children;
}

class RealServers : public ::testing::Test {
 protected:
  void SetUp() override {
    // An ASSERT failing here ends the test before any server list is saved.
    for (const char* package : {"server-filesystem", "server-memory"}) {
      ASSERT_TRUE(std::filesystem::exists(server_script(package)))
          << server_script(package) << " is missing: run scripts/setup.sh";
    }
    // The filesystem server gets this folder as its one allowed root in args, which is why the
    // later read of /etc/hostname is refused.
    files_ = app_.data_dir() / "shared";
    std::filesystem::create_directories(files_);
    // The é checks that non-ASCII UTF-8 comes back unchanged through the server and the JSON
    // replies.
    app_.dir().write("shared/notes.txt", "first line\nsecond line é\n");
    // The memory server gets its store path through MEMORY_FILE_PATH in env, so its file lands in
    // the app's data dir, where MemoryServerKeepsAnEntity looks for it.
    json servers = json::array({
        {{"id", "files"}, {"command", "node"}, {"args", {server_script("server-filesystem"), files_.string()}}},
        {{"id", "memory"},
         {"command", "node"},
         {"args", {server_script("server-memory")}},
         {"env", {{"MEMORY_FILE_PATH", (app_.data_dir() / "memory.jsonl").string()}}}},
    });
    auto saved = call_command(app_.handle(), "mcp_set_servers", json{{"servers", servers}}.dump());
    ASSERT_TRUE(saved.ok) << saved.json;
  }

  void TearDown() override {
    // The children are snapshotted before clearing, so each pid can be checked afterwards as no
    // longer running, not only as absent from the parent listing.
    auto children = our_children();
    auto cleared = call_command(app_.handle(), "mcp_set_servers", R"({"servers":[]})");
    EXPECT_TRUE(cleared.ok);
    // Clearing the list must stop the servers before the command returns: no node child of this
    // process may remain.
    EXPECT_TRUE(our_children().empty());
    for (pid_t pid : children) EXPECT_FALSE(veska::testing::process_running(pid)) << pid;
  }

  // Wraps mcp_call_tool for calls expected to succeed: a failure is recorded but the reply is
  // still parsed, so the test gets the error text as a JSON string instead of stopping here.
  json call(const std::string& server, const std::string& name, const json& args) {
    auto reply = call_command(app_.handle(), "mcp_call_tool",
                              json{{"server", server}, {"name", name}, {"args", args}}.dump());
    EXPECT_TRUE(reply.ok) << name << ": " << reply.json;
    return json::parse(reply.json);
  }

  FakeApp app_;
  std::filesystem::path files_;
};

}  // namespace

TEST_F(RealServers, FilesystemServerListsAndReadsAFile) {
  auto reply = call_command(app_.handle(), "mcp_list_tools");
  ASSERT_TRUE(reply.ok) << reply.json;
  std::set<std::string> files_tools;
  std::set<std::string> memory_tools;
  for (const auto& tool : json::parse(reply.json)) {
    (tool["server"] == "files" ? files_tools : memory_tools).insert(tool["name"].get<std::string>());
    EXPECT_TRUE(tool["inputSchema"].is_object()) << tool.dump();
  }
  // Listing the tools starts both servers, and the pool keeps them alive afterwards, so exactly
  // two node children exist at this point.
  EXPECT_EQ(our_children().size(), 2u);  // both servers pooled
  for (const char* name : {"read_text_file", "list_directory", "write_file"}) EXPECT_TRUE(files_tools.count(name)) << name;
  for (const char* name : {"create_entities", "open_nodes", "read_graph"}) EXPECT_TRUE(memory_tools.count(name)) << name;

  EXPECT_EQ(call("files", "read_text_file", {{"path", (files_ / "notes.txt").string()}}),
            "first line\nsecond line é\n");
  // Outside its folder the server refuses, and says so as a tool error.
  auto outside = call_command(app_.handle(), "mcp_call_tool",
                              json{{"server", "files"}, {"name", "read_text_file"}, {"args", {{"path", "/etc/hostname"}}}}.dump());
  EXPECT_FALSE(outside.ok);
  // In the server's own words, not as the result's JSON.
  auto refusal = json::parse(outside.json).get<std::string>();
  EXPECT_NE(refusal.find("/etc/hostname"), std::string::npos) << refusal;
  EXPECT_EQ(refusal.find("isError"), std::string::npos) << refusal;
}

TEST_F(RealServers, MemoryServerKeepsAnEntity) {
  json entity = {{"name", "Veska"}, {"entityType", "project"}, {"observations", {"speaks MCP over stdio"}}};
  // create_entities answers with text that echoes the stored entity, so its observation appears in
  // the string.
  auto created = call("memory", "create_entities", {{"entities", {entity}}});
  EXPECT_NE(created.get<std::string>().find("speaks MCP over stdio"), std::string::npos) << created;

  // open_nodes returns the graph as JSON text inside the tool's text answer, hence the second
  // parse.
  auto opened = json::parse(call("memory", "open_nodes", {{"names", {"Veska"}}}).get<std::string>());
  ASSERT_EQ(opened["entities"].size(), 1u) << opened;
  EXPECT_EQ(opened["entities"][0]["name"], "Veska");
  EXPECT_EQ(opened["entities"][0]["observations"], json::array({"speaks MCP over stdio"}));
  // The file exists only if the server took its path from the env entry set in SetUp.
  EXPECT_TRUE(std::filesystem::exists(app_.data_dir() / "memory.jsonl"));
}

TEST_F(RealServers, ConnectorTestReportsTheFilesystemTools) {
  json server = {{"id", "files"}, {"command", "node"}, {"args", {server_script("server-filesystem"), files_.string()}}};
  // The trial config is not part of the saved list; the command itself succeeds, and the outcome
  // is carried in the result's ok, error and tools fields.
  auto reply = call_command(app_.handle(), "mcp_test_server", json{{"server", server}}.dump());
  ASSERT_TRUE(reply.ok) << reply.json;
  auto result = json::parse(reply.json);
  EXPECT_EQ(result["ok"], true) << reply.json;
  EXPECT_FALSE(result.contains("error"));
  EXPECT_NE(std::find(result["tools"].begin(), result["tools"].end(), "read_text_file"), result["tools"].end());
  // Neither saving the list in SetUp nor the trial run leaves a node child: the trial server is
  // stopped before the reply comes back.
  EXPECT_TRUE(our_children().empty());
}
