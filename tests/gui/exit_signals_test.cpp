// Ending the real app from outside: by a signal, as a terminal's Ctrl+C, a
// logout, a service manager or the out-of-memory killer does, or by taking its
// display away. Nothing it started may outlive it.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "platform/process.h"
#include "build_settings.h"
#include "support/engine_harness.h"
#include "support/process_probe.h"
#include "support/stand_in_engine.h"
#include "support/temp_dir.h"
#include "support/veska_app.h"

using nlohmann::json;
using veska::testing::EnginePortLock;
using veska::testing::TempDir;
using veska::testing::VeskaApp;

namespace {

using veska::build::kIdentifier;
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
      if (veska::testing::process_running(pid)) ::kill(pid, SIGKILL);
    }
  }
};

// The app with its engine ready and one connector running: a connector that
// ignores the end of its input and leaves a daemon of its own outside its
// process tree. `started` holds the engine, the connector and the daemon.
struct RunningApp {
  std::unique_ptr<VeskaApp> app;
  Leftovers started;
  pid_t engine() const { return started.pids[0]; }
  pid_t connector() const { return started.pids[1]; }
  pid_t daemon() const { return started.pids[2]; }
};

void start_with_engine_and_connector(const TempDir& temp, RunningApp& out,
                                     std::vector<std::pair<std::string, std::string>> env = {}) {
  const auto data = temp.path() / kIdentifier;
  std::filesystem::create_directories(data);
  const auto daemon_file = temp.path() / "daemon";
  std::filesystem::remove(daemon_file);
  json connector = {{"command", VESKA_FIXTURES_DIR "/fake_mcp_server"},
                    {"args", {"linger", "daemon=" + daemon_file.string()}}};
  std::ofstream(data / "mcp.json") << json{{"mcpServers", {{"deaf", connector}}}}.dump(2);

  auto started = veska::testing::start_with_stand_in_engine({.data_home = temp.path(), .env = std::move(env)});
  ASSERT_TRUE(started.ok()) << started.error();
  out.app = std::move(started).value();
  const pid_t app_pid = out.app->app_pid();

  const json engine = out.app->invoke("start_engine");
  ASSERT_EQ(engine.value("/resolved/state"_json_pointer, ""), "ready") << engine;
  const json tools = out.app->invoke("mcp_list_tools");
  ASSERT_EQ(tools.value("resolved", json::array()).size(), 9u) << tools;

  out.started.pids = veska::testing::children_named(app_pid, "fake_llama_server");
  ASSERT_EQ(out.started.pids.size(), 1u);
  int daemon = 0;
  ASSERT_TRUE(veska::testing::wait_until([&] { return (std::ifstream(daemon_file) >> daemon) && daemon > 0; }));
  // The daemon may have come back to the app as an orphan; it is not the connector.
  auto connectors = veska::testing::children_named(app_pid, "fake_mcp_server");
  std::erase(connectors, daemon);
  ASSERT_EQ(connectors.size(), 1u);
  out.started.pids.push_back(connectors[0]);
  out.started.pids.push_back(daemon);
  for (pid_t pid : out.started.pids) ASSERT_TRUE(veska::testing::process_running(pid)) << pid;
  ASSERT_EQ(engine_port_holders().count(out.engine()), 1u);
}

bool ended(pid_t pid) {
  return veska::testing::wait_until([&] { return !veska::testing::process_running(pid); });
}

// Nothing the app started holds the engine's port any more.
bool port_released(const std::vector<pid_t>& started) {
  return veska::testing::wait_until([&] {
    auto holders = engine_port_holders();
    return std::none_of(started.begin(), started.end(), [&](pid_t pid) { return holders.count(pid) != 0; });
  });
}

// A display of its own, on a free number, that a test can take away.
class OwnDisplay {
 public:
  OwnDisplay() {
    // Xvfb writes the number it chose to the descriptor given, here its output.
    auto server = veska::platform::spawn_process(
        {.program = "Xvfb", .args = {"-displayfd", "1", "-screen", "0", "1280x1024x24", "-nolisten", "tcp"},
         .pipe_stdout = true});
    if (!server) return;
    server_ = std::move(server).value();
    FILE* out = ::fdopen(server_.take_stdout(), "r");
    int number = -1;
    if (out != nullptr && std::fscanf(out, "%d", &number) == 1) name_ = ":" + std::to_string(number);
    if (out != nullptr) std::fclose(out);
  }
  ~OwnDisplay() { take_away(); }
  const std::string& name() const { return name_; }
  void take_away() {
    (void)server_.kill_tree();
    server_.wait();
  }

 private:
  veska::platform::ChildProcess server_;
  std::string name_;
};

}  // namespace

TEST(ExitGui, TerminationSignalsStopTheEngineAndEveryConnector) {
  for (int signal : {SIGTERM, SIGINT, SIGHUP}) {
    SCOPED_TRACE(::strsignal(signal));
    EnginePortLock port_lock;
    TempDir temp;
    RunningApp running;
    start_with_engine_and_connector(temp, running);
    const pid_t app_pid = running.app->app_pid();

    ASSERT_EQ(::kill(app_pid, signal), 0);
    EXPECT_TRUE(veska::testing::wait_until([&] { return !veska::testing::process_running(app_pid); },
                                        std::chrono::seconds(30)));
    for (pid_t pid : running.started.pids) EXPECT_TRUE(ended(pid)) << pid;
    // The engine's port is no longer held by anything the app started.
    EXPECT_TRUE(port_released(running.started.pids));
  }
}

TEST(ExitGui, AKilledAppTakesItsEngineAndConnectorsAlongAndTheNextStartEndsTheRest) {
  EnginePortLock port_lock;
  TempDir temp;
  RunningApp running;
  start_with_engine_and_connector(temp, running);
  const pid_t app_pid = running.app->app_pid();

  // Nothing runs in the app any more to stop what it started.
  ASSERT_EQ(::kill(app_pid, SIGKILL), 0);
  EXPECT_TRUE(ended(app_pid));
  EXPECT_TRUE(ended(running.engine()));
  EXPECT_TRUE(ended(running.connector()));
  EXPECT_TRUE(port_released(running.started.pids));

  // The daemon left its tree, so only the next start can find it, by its mark.
  running.app.reset();
  auto next = VeskaApp::start({.executable = VESKA_EXECUTABLE, .data_home = temp.path()});
  ASSERT_TRUE(next.ok()) << next.error();
  EXPECT_TRUE(ended(running.daemon()));
  EXPECT_TRUE((*next)->close_window_and_wait());
}

TEST(ExitGui, LosingTheDisplayEndsTheAppAsClosingTheWindowDoes) {
  OwnDisplay display;
  ASSERT_FALSE(display.name().empty()) << "Xvfb did not start";
  EnginePortLock port_lock;
  TempDir temp;
  RunningApp running;
  start_with_engine_and_connector(temp, running, {{"DISPLAY", display.name()}});
  const pid_t app_pid = running.app->app_pid();

  display.take_away();
  EXPECT_TRUE(veska::testing::wait_until([&] { return !veska::testing::process_running(app_pid); },
                                      std::chrono::seconds(30)));
  // The exit stops everything, the daemon that left its tree included.
  for (pid_t pid : running.started.pids) EXPECT_TRUE(ended(pid)) << pid;
  EXPECT_TRUE(port_released(running.started.pids));
}
