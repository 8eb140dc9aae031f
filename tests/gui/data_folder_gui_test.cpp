// The data folder among other programs: one running app per folder, store
// files that are not files, and a folder that cannot be used. The real
// executable under Xvfb.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <iostream>
#include <optional>
#include <thread>

#include "build_settings.h"
#include "platform/process_tree.h"
#include "support/process_probe.h"
#include "support/secret_service.h"
#include "support/temp_dir.h"
#include "support/veska_app.h"
#include "support/x11_window.h"

namespace fs = std::filesystem;
using nlohmann::json;
using veska::testing::DirectVeska;
using veska::testing::TempDir;
using veska::testing::VeskaApp;
using veska::testing::x11_shown_windows;
using veska::testing::x11_window_of;

namespace {

constexpr auto kStart = std::chrono::seconds(60);

// The process owning the topmost shown window; 0 for one that names none.
pid_t topmost_window_pid() {
  const auto shown = x11_shown_windows();
  return shown.empty() ? -1 : shown.back().pid;
}

// The pids of the app's shown windows.
std::vector<pid_t> app_window_pids() {
  std::vector<pid_t> pids;
  for (const auto& window : x11_shown_windows())
    if (window.res_class == veska::build::kIdentifier) pids.push_back(window.pid);
  return pids;
}

}  // namespace

TEST(DataFolderGui, ASecondStartOnTheSameFolderBringsTheFirstForwardAndEnds) {
  TempDir data_home;
  const fs::path data_dir = data_home.path() / veska::build::kIdentifier;
  // Started for automation: that window is the running one all the same.
  auto started = VeskaApp::start({.executable = VESKA_EXECUTABLE, .data_home = data_home.path()});
  ASSERT_TRUE(started.ok()) << started.error();
  auto first = std::move(started).value();
  ASSERT_TRUE(veska::testing::wait_until([&] { return x11_window_of(first->app_pid()).has_value(); }, kStart));

  veska::testing::X11CoveringWindow cover;
  ASSERT_TRUE(cover.shown());
  ASSERT_TRUE(veska::testing::wait_until([&] { return topmost_window_pid() != first->app_pid(); }));

  auto second = DirectVeska::start(VESKA_EXECUTABLE, data_home.path());
  ASSERT_TRUE(second.ok()) << second.error();
  const auto status = (*second)->wait_for_exit(kStart);
  ASSERT_TRUE(status.has_value()) << "the second start is still running; windows of the app: "
                                  << app_window_pids().size();
  EXPECT_EQ(*status, 0);
  EXPECT_NE((*second)->error_output().find(data_dir.string()), std::string::npos) << (*second)->error_output();

  // The first window came forward and stayed the app's only one, answering.
  EXPECT_TRUE(veska::testing::wait_until([&] { return topmost_window_pid() == first->app_pid(); }))
      << "topmost: " << topmost_window_pid();
  EXPECT_EQ(app_window_pids(), std::vector<pid_t>{first->app_pid()});
  EXPECT_EQ(first->invoke("memory_write", {{"content", "kept"}}), json({{"resolved", nullptr}}));
  EXPECT_EQ(first->invoke("memory_read"), json({{"resolved", "kept"}}));
  ASSERT_TRUE(first->close_window_and_wait());

  // Once the first has ended, the folder is free for the next start.
  auto third = DirectVeska::start(VESKA_EXECUTABLE, data_home.path());
  ASSERT_TRUE(third.ok()) << third.error();
  EXPECT_TRUE(veska::testing::wait_until([&] { return x11_window_of((*third)->pid()).has_value(); }, kStart))
      << (*third)->error_output();
}

TEST(DataFolderGui, StoreFilesThatAreNotFilesLeaveTheWindowAnswering) {
  TempDir data_home;
  const fs::path data_dir = data_home.path() / veska::build::kIdentifier;
  const fs::path key_file = data_home.path() / "config" / veska::build::kIdentifier / "store.key";
  fs::create_directories(data_dir);
  fs::create_directories(key_file.parent_path());
  // Pipes no program writes to: opening one to read would wait for a writer forever.
  for (const fs::path& fifo : {data_dir / "settings.json", data_dir / "memory.md", data_dir / "usage.json",
                               data_dir / "device.key", key_file}) {
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0) << fifo;
  }
  auto started = VeskaApp::start({.executable = VESKA_EXECUTABLE, .data_home = data_home.path()});
  ASSERT_TRUE(started.ok()) << started.error();
  auto app = std::move(started).value();

  // Read as damaged: the defaults.
  ASSERT_EQ(app->invoke("get_settings"),
            json({{"resolved",
                   {{"shareCompute", true}, {"onlyWhilePluggedIn", true}, {"onlyWhileIdle", true},
                    {"maxGpuPercent", 40}, {"maxStorageBytes", 21474836480ULL},
                    {"maxMonthlyBandwidthBytes", 53687091200ULL}, {"paused", false}}}}));
  // The memory, which the page writes back whole after a read, is an error naming it instead.
  const json memory = app->invoke("memory_read");
  ASSERT_TRUE(memory.contains("rejected")) << memory;
  EXPECT_NE(memory["rejected"].get<std::string>().find((data_dir / "memory.md").string() + " cannot be read"),
            std::string::npos)
      << memory;
  EXPECT_EQ(app->invoke("usage_get")["resolved"]["bytesServed"], 0);
  // The store key is needed, and the error says which file is in the way.
  const json account = {{"provider", "openai"}, {"authType", "api-key"}, {"apiKey", "sk-x"}, {"connectedAt", 1}};
  const json refused = app->invoke("set_provider_accounts", {{"accounts", json::array({account})}});
  ASSERT_TRUE(refused.contains("rejected")) << refused;
  const std::string error = refused["rejected"].get<std::string>();
  EXPECT_NE(error.find(key_file.string() + " is not a regular file"), std::string::npos) << error;
  // A write puts a file in the pipe's place, the pipe kept aside.
  EXPECT_EQ(app->invoke("set_settings", {{"settings", {false, true, true, 60, 1, 2, true}}}),
            json({{"resolved", nullptr}}));
  EXPECT_EQ(app->invoke("get_settings")["resolved"]["maxGpuPercent"], 60);
  std::size_t pipes_kept = 0;
  for (const auto& entry : fs::directory_iterator(data_dir)) {
    pipes_kept += entry.path().filename().string().rfind("settings.json.damaged-", 0) == 0 && entry.is_fifo();
  }
  EXPECT_EQ(pipes_kept, 1u);
  EXPECT_TRUE(fs::is_fifo(data_dir / "memory.md"));
  EXPECT_TRUE(app->close_window_and_wait());
}

namespace {

// The app on a session bus of its own whose Secret Service never answers, as
// a keyring waiting on its unlock prompt does.
struct SilentKeyring {
  TempDir data_home;
  TempDir config_home;
  TempDir bus_dir;
  std::unique_ptr<veska::testing::Helper> bus_daemon;
  std::unique_ptr<veska::testing::Helper> service;
  std::unique_ptr<VeskaApp> app;

  // Empty when all is running; else what failed.
  std::string start() {
    bus_daemon = veska::testing::start_private_bus(bus_dir.path());
    const std::string bus = bus_daemon->first_line_written();
    if (bus.empty()) return "no private bus";
    service = veska::testing::start_secret_service(VESKA_FIXTURES_DIR "/fake_secret_service", bus,
                                                   bus_dir.path() / "items.json", /*stalled=*/true);
    auto started = VeskaApp::start(
        {.executable = VESKA_EXECUTABLE,
         .data_home = data_home.path(),
         .env = {{"DBUS_SESSION_BUS_ADDRESS", bus}, {"XDG_CONFIG_HOME", config_home.path().string()}}});
    if (!started.ok()) return started.error();
    app = std::move(started).value();
    return "";
  }
};

}  // namespace

TEST(DataFolderGui, ACommandKeptWaitingLeavesTheWindowAnswering) {
  // A signature waits for the store key.
  SilentKeyring keyring;
  ASSERT_EQ(keyring.start(), "");
  auto& app = keyring.app;

  ASSERT_EQ(app->run("window.__order = [];"
                     "const shell = window.__VESKA_SHELL__;"
                     "shell.invoke('sign_message', {message: 'm'}).then("
                     "  () => window.__order.push('signed'), () => window.__order.push('refused'));"
                     "shell.invoke('plugin:window|title').then(() => window.__order.push('title'));"
                     "return true;"),
            json(true));
  ASSERT_TRUE(app->wait_for("window.__order.includes('title')", std::chrono::seconds(120)));
  // The window answered while the signature still waited.
  EXPECT_EQ(app->run("return window.__order;"), json::array({"title"}));
  EXPECT_TRUE(app->close_window_and_wait());
}

TEST(DataFolderGui, CommandsWithoutTheKeyAnswerWhileAKeyringIsSilent) {
  SilentKeyring keyring;
  ASSERT_EQ(keyring.start(), "");
  auto& app = keyring.app;

  ASSERT_EQ(app->run("window.__order = [];"
                     "const shell = window.__VESKA_SHELL__;"
                     "const note = (name) => [() => window.__order.push(name),"
                     "                        (error) => window.__order.push(name + ': ' + error)];"
                     "shell.invoke('telegram_set_config', {botToken: '123:abc'}).then(...note('telegram'));"
                     "for (const name of ['get_settings', 'memory_read', 'schedules_list', 'get_device_info',"
                     "                    'get_provider_accounts', 'org_get'])"
                     "  shell.invoke(name, {}).then(...note(name));"
                     "return true;"),
            json(true));
  ASSERT_TRUE(app->wait_for("window.__order.length === 7", std::chrono::seconds(120)));
  const json order = app->run("return window.__order;");
  ASSERT_EQ(order.size(), 7u);
  // Those that need no key answer at once, the stores whose files hold no
  // secret among them.
  EXPECT_EQ(order, json({"get_settings", "memory_read", "schedules_list", "get_device_info", "get_provider_accounts",
                         "org_get", order[6]}));
  // The key's wait has an end, and the error says what kept it.
  EXPECT_NE(order[6].get<std::string>().find("telegram: "), std::string::npos) << order;
  EXPECT_NE(order[6].get<std::string>().find("did not answer"), std::string::npos) << order;
  EXPECT_TRUE(app->close_window_and_wait());
}

TEST(DataFolderGui, AKeyringThatDoesNotAnswerNeverMovesTheSecretsToAKeyFile) {
  SilentKeyring keyring;
  ASSERT_EQ(keyring.start(), "");
  auto& app = keyring.app;
  const fs::path key_file = keyring.config_home.path() / veska::build::kIdentifier / "store.key";
  const auto save_token = [&] { return app->invoke("telegram_set_config", {{"botToken", "123:abc"}}); };

  const json first = save_token();
  ASSERT_TRUE(first.contains("rejected")) << first;
  // The fetch goes on past the command's wait, until the bus gives up on the
  // silent keyring (25 s a call); nothing may then settle for a key file.
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!fs::exists(key_file) && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
  }
  EXPECT_FALSE(fs::exists(key_file));
  const json again = save_token();
  ASSERT_TRUE(again.contains("rejected")) << again;
  EXPECT_NE(again["rejected"].get<std::string>().find("did not answer"), std::string::npos) << again;
  EXPECT_FALSE(fs::exists(key_file));
  EXPECT_FALSE(fs::exists(keyring.data_home.path() / veska::build::kIdentifier / "telegram.json"));
  EXPECT_TRUE(app->close_window_and_wait());
}

TEST(DataFolderGui, AnExistingDataFolderBecomesPrivateWithThePagesStorage) {
  TempDir data_home;
  const fs::path data_dir = data_home.path() / veska::build::kIdentifier;
  // Made open to everyone beforehand, as by a copy or another tool.
  for (const fs::path& folder : {data_dir, data_dir / "webview", data_dir / "webview" / "cache"}) {
    fs::create_directories(folder);
    ASSERT_EQ(::chmod(folder.c_str(), 0755), 0) << folder;
  }
  auto started = VeskaApp::start({.executable = VESKA_EXECUTABLE, .data_home = data_home.path()});
  ASSERT_TRUE(started.ok()) << started.error();
  auto app = std::move(started).value();
  ASSERT_EQ(app->invoke("memory_read"), json({{"resolved", ""}}));
  for (const fs::path& folder : {data_dir, data_dir / "webview", data_dir / "webview" / "cache"}) {
    struct stat info {};
    ASSERT_EQ(::stat(folder.c_str(), &info), 0) << folder;
    EXPECT_EQ(info.st_mode & 07777, 0700u) << folder;
  }
  EXPECT_TRUE(app->close_window_and_wait());
}

TEST(DataFolderGui, AFolderThatCannotBeUsedShowsAWindowNamingIt) {
  TempDir temp;
  std::ofstream(temp.path() / "file") << "x";
  struct Case {
    std::vector<std::pair<std::string, std::string>> env;
    std::string line;  // on standard error
  };
  const Case cases[] = {
      {{{"XDG_DATA_HOME", (temp.path() / "file").string()}},
       "create app data dir " + (temp.path() / "file" / veska::build::kIdentifier).string() +
           ": Not a directory (os error 20)\n"},
      {{{"XDG_DATA_HOME", ""}, {"HOME", ""}},
       "no app data dir: neither XDG_DATA_HOME nor HOME names an absolute folder\n"},
  };
  for (const auto& failure : cases) {
    auto started = DirectVeska::start(VESKA_EXECUTABLE, temp.path(), failure.env);
    ASSERT_TRUE(started.ok()) << started.error();
    auto& app = **started;
    // Whoever started it from the desktop sees why it did not start, until
    // they close the window.
    EXPECT_TRUE(veska::testing::x11_window_shown(app.pid(), "Veska cannot start", kStart))
        << failure.line << " / " << app.error_output();
    EXPECT_TRUE(veska::testing::wait_until([&] { return app.error_output().find(failure.line) != std::string::npos; }))
        << app.error_output();
    EXPECT_EQ(app.terminate(), 128 + SIGTERM) << "it had ended before the window was closed: " << app.error_output();
  }
}

namespace {

// `folder` made read-only in place (a bind mount over itself) while it lives;
// `mounted()` is false where this process may not mount.
class ReadOnlyFolder {
 public:
  explicit ReadOnlyFolder(fs::path folder) : folder_(std::move(folder)) {
    if (::geteuid() != 0 || ::mount(folder_.c_str(), folder_.c_str(), nullptr, MS_BIND, nullptr) != 0) return;
    mounted_ = true;
    read_only_ = ::mount(nullptr, folder_.c_str(), nullptr, MS_BIND | MS_REMOUNT | MS_RDONLY, nullptr) == 0;
  }
  ~ReadOnlyFolder() {
    if (mounted_) ::umount2(folder_.c_str(), MNT_DETACH);
  }
  ReadOnlyFolder(const ReadOnlyFolder&) = delete;
  ReadOnlyFolder& operator=(const ReadOnlyFolder&) = delete;

  bool mounted() const { return read_only_; }

 private:
  fs::path folder_;
  bool mounted_ = false;
  bool read_only_ = false;
};

}  // namespace

TEST(DataFolderGui, PageStorageThatCannotBeKeptPrivateStopsTheStartNamingIt) {
  struct Case {
    std::string name;
    std::string folder;  // under the data folder
    // Puts the obstacle in place; a read-only folder when `read_only` is set.
    std::function<void(const fs::path& data_dir)> prepare;
    bool read_only;
    std::string reason;
  };
  const Case cases[] = {
      {"a file in place of webview", "webview",
       [](const fs::path& data_dir) { std::ofstream(data_dir / "webview") << "x"; }, false,
       "Not a directory (os error 20)"},
      {"a file in place of webview/cache", "webview/cache",
       [](const fs::path& data_dir) {
         fs::create_directories(data_dir / "webview");
         std::ofstream(data_dir / "webview" / "cache") << "x";
       },
       false, "Not a directory (os error 20)"},
      // As a folder left by another user: it cannot be made private.
      {"webview/cache open to others and read-only", "webview/cache",
       [](const fs::path& data_dir) {
         fs::create_directories(data_dir / "webview" / "cache");
         ::chmod((data_dir / "webview" / "cache").c_str(), 0755);
       },
       true, "Read-only file system (os error 30)"},
      // Private, but nothing can be kept in it.
      {"webview private but read-only", "webview",
       [](const fs::path& data_dir) {
         fs::create_directories(data_dir / "webview" / "cache");
         ::chmod((data_dir / "webview").c_str(), 0700);
         ::chmod((data_dir / "webview" / "cache").c_str(), 0700);
       },
       true, "Read-only file system (os error 30)"},
  };
  for (const auto& c : cases) {
    TempDir data_home;
    const fs::path data_dir = data_home.path() / veska::build::kIdentifier;
    fs::create_directories(data_dir);
    ::chmod(data_dir.c_str(), 0700);
    c.prepare(data_dir);
    std::optional<ReadOnlyFolder> read_only;
    if (c.read_only) {
      read_only.emplace(data_dir / c.folder);
      if (!read_only->mounted()) {
        std::cout << "skipped (needs to mount, as root): " << c.name << "\n";
        continue;
      }
    }
    auto started = DirectVeska::start(VESKA_EXECUTABLE, data_home.path());
    ASSERT_TRUE(started.ok()) << c.name << ": " << started.error();
    auto& app = **started;
    ASSERT_TRUE(veska::testing::wait_until([&] { return x11_window_of(app.pid()).has_value(); }, kStart))
        << c.name << ": " << app.error_output();
    EXPECT_EQ(x11_window_of(app.pid())->title, "Veska cannot start") << c.name << ": " << app.error_output();
    const std::string line =
        "web view storage dir " + (data_dir / c.folder).string() + " cannot be used: " + c.reason + "\n";
    EXPECT_TRUE(veska::testing::wait_until([&] { return app.error_output().find(line) != std::string::npos; }))
        << c.name << ": " << app.error_output();
    EXPECT_EQ(app.terminate(), 128 + SIGTERM) << c.name << ": it had ended before the window was closed";
  }
}

TEST(DataFolderGui, AProgramThatIsNotTheAppHoldingTheFolderIsNamedAndLeftAlone) {
  TempDir temp;
  const fs::path data_dir = temp.path() / veska::build::kIdentifier;
  fs::create_directories(data_dir);
  const std::string lock_file = (data_dir / "instance.lock").string();
  const std::string line = "lock app data dir " + data_dir.string() + ": held by ";
  struct Case {
    const char* name;
    const char* take_lock;  // python, on the open file f
    // The start in a pid namespace of its own, where the holder has no id.
    bool own_pid_namespace;
    bool identified;  // the holder's id is named
  };
  const Case cases[] = {
      {"a record lock", "fcntl.lockf(f, fcntl.LOCK_EX)", false, true},
      // An open file description's lock has no process: its holder's id reads as -1.
      {"an open file description's lock", "fcntl.fcntl(f, 37, struct.pack('hhqqi4x', fcntl.F_WRLCK, 0, 0, 0, 0))",
       false, false},
      {"a holder out of sight", "fcntl.lockf(f, fcntl.LOCK_EX)", true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.own_pid_namespace && ::geteuid() != 0) continue;
    // The lock is kept by the sleep that python becomes.
    auto holder = veska::platform::spawn_process(
        {.program = "/usr/bin/python3",
         .args = {"-c",
                  std::string("import fcntl, os, struct, sys\n"
                              "f = open(sys.argv[1], 'a')\n") +
                      c.take_lock +
                      "\n"
                      "os.set_inheritable(f.fileno(), True)\n"
                      "os.execvp('sleep', ['sleep', '300'])\n",
                  lock_file}});
    ASSERT_TRUE(holder.ok()) << holder.error();
    const pid_t sleep_pid = holder->pid();
    ASSERT_TRUE(veska::testing::wait_until([&] {
      const auto stat = veska::platform::read_process_stat(sleep_pid);
      return stat && stat->name == "sleep";
    }));

    auto started = c.own_pid_namespace
                       ? DirectVeska::start("/usr/bin/unshare", temp.path(), {},
                                            {"--pid", "--fork", "--mount-proc", "--kill-child", VESKA_EXECUTABLE})
                       : DirectVeska::start(VESKA_EXECUTABLE, temp.path());
    ASSERT_TRUE(started.ok()) << started.error();
    auto& app = **started;
    const std::string who = c.identified ? "(process " + std::to_string(sleep_pid) + ")"
                                         : "a program that cannot be identified";
    // Whoever started it from the desktop sees why it did not start, until they close the window.
    EXPECT_TRUE(veska::testing::wait_until(
        [&] {
          for (const auto& window : x11_shown_windows())
            if (window.title == "Veska cannot start") return true;
          return false;
        },
        kStart))
        << app.error_output();
    EXPECT_NE(app.error_output().find(line), std::string::npos) << app.error_output();
    EXPECT_NE(app.error_output().find(who), std::string::npos) << app.error_output();
    EXPECT_TRUE(veska::testing::process_running(sleep_pid));
    EXPECT_FALSE(app.wait_for_exit(std::chrono::milliseconds(0)).has_value())
        << "it had ended before the window was closed: " << app.error_output();
    app.terminate();
    (void)holder->kill_tree();
    holder->wait();
  }
}
