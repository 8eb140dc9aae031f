// Ending the real app by a signal, as a terminal's Ctrl+C, a logout or a
// service manager does: nothing it started may outlive it.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <set>
#include <sstream>

#include "support/engine_harness.h"
#include "support/process_probe.h"
#include "support/temp_dir.h"
#include "support/veska_app.h"

using nlohmann::json;
using veska::testing::EnginePortLock;
using veska::testing::place_catalogue_models;
using veska::testing::TempDir;
using veska::testing::VeskaApp;

namespace {

constexpr const char* kIdentifier = "app.veska.desktop";
constexpr int kEnginePort = 8317;

// The processes listening on the engine's port. Other programs on the machine
// may use it as well, so the test looks at who holds it rather than whether
// it is free.
std::set<pid_t> engine_port_holders() {
  std::set<std::string> sockets;
  std::ifstream table("/proc/net/tcp");
  std::string line;
  std::getline(table, line);  // the header
  char port[8];
  std::snprintf(port, sizeof port, ":%04X", kEnginePort);
  while (std::getline(table, line)) {
    std::istringstream fields(line);
    std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout, inode;
    fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >> timeout >> inode;
    if (state == "0A" && local.ends_with(port)) sockets.insert("socket:[" + inode + "]");
  }
  std::set<pid_t> holders;
  if (sockets.empty()) return holders;
  for (const auto& process : std::filesystem::directory_iterator("/proc")) {
    const std::string name = process.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::error_code error;
    for (const auto& fd : std::filesystem::directory_iterator(process.path() / "fd", error)) {
      std::error_code unreadable;
      if (sockets.count(std::filesystem::read_symlink(fd.path(), unreadable).string()) != 0) {
        holders.insert(std::stoi(name));
      }
    }
  }
  return holders;
}

// Kills whatever the app failed to stop, so that no test leaves it behind.
struct Leftovers {
  std::vector<pid_t> pids;
  ~Leftovers() {
    for (pid_t pid : pids) {
      if (veska::test::process_running(pid)) ::kill(pid, SIGKILL);
    }
  }
};

}  // namespace

TEST(ExitGui, TerminationSignalsStopTheEngineAndEveryConnector) {
  for (int signal : {SIGTERM, SIGINT, SIGHUP}) {
    SCOPED_TRACE(::strsignal(signal));
    EnginePortLock port_lock;
    TempDir temp;
    const auto data = temp.path() / kIdentifier;
    place_catalogue_models(data);
    std::filesystem::permissions(data, std::filesystem::perms::owner_all);
    // A connector that ignores the end of its input, and leaves a daemon of
    // its own outside its process tree.
    const auto daemon_file = temp.path() / "daemon";
    json connector = {{"command", VESKA_FIXTURES_DIR "/fake_mcp_server"},
                      {"args", {"linger", "daemon=" + daemon_file.string()}}};
    std::ofstream(data / "mcp.json") << json{{"mcpServers", {{"deaf", connector}}}}.dump(2);

    auto started = VeskaApp::start({.executable = VESKA_EXECUTABLE,
                                    .data_home = temp.path(),
                                    .env = {{"VESKA_LLAMA_SERVER", VESKA_FIXTURES_DIR "/fake_llama_server"}}});
    ASSERT_TRUE(started.ok()) << started.error();
    auto app = std::move(started).value();
    const pid_t app_pid = app->app_pid();

    const json engine = app->invoke("start_engine");
    ASSERT_EQ(engine["resolved"]["state"], "ready") << engine;
    const json tools = app->invoke("mcp_list_tools");
    ASSERT_EQ(tools["resolved"].size(), 9u) << tools;

    Leftovers leftovers;
    leftovers.pids = veska::testing::children_named(app_pid, "fake_llama_server");
    ASSERT_EQ(leftovers.pids.size(), 1u);
    int daemon = 0;
    ASSERT_TRUE(veska::test::wait_until([&] { return (std::ifstream(daemon_file) >> daemon) && daemon > 0; }));
    leftovers.pids.push_back(daemon);
    // The daemon may have come back to the app as an orphan; it is not the connector.
    auto connectors = veska::testing::children_named(app_pid, "fake_mcp_server");
    std::erase(connectors, daemon);
    ASSERT_EQ(connectors.size(), 1u);
    leftovers.pids.push_back(connectors[0]);
    for (pid_t pid : leftovers.pids) ASSERT_TRUE(veska::test::process_running(pid)) << pid;
    ASSERT_EQ(engine_port_holders().count(leftovers.pids[0]), 1u);

    ASSERT_EQ(::kill(app_pid, signal), 0);
    EXPECT_TRUE(veska::test::wait_until([&] { return !veska::test::process_running(app_pid); },
                                        std::chrono::seconds(30)));
    for (pid_t pid : leftovers.pids) {
      EXPECT_TRUE(veska::test::wait_until([&] { return !veska::test::process_running(pid); })) << pid;
    }
    // The engine's port is no longer held by anything the app started.
    EXPECT_TRUE(veska::test::wait_until([&] {
      auto holders = engine_port_holders();
      return std::none_of(leftovers.pids.begin(), leftovers.pids.end(),
                          [&](pid_t pid) { return holders.count(pid) != 0; });
    }));
  }
}
