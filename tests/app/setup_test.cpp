/*
 * Checks setup_app and on_app_exit against a FakeSetup that hands out a data-folder result and an
 * AppHandle whose context keeps a state registry. setup_app creates the folder with mode 0700,
 * registers AppState, removes its own stale temp files and starts the background tasks it is
 * given. The scheduler starts at once; the control plane starts only once the terms are accepted,
 * whether in an earlier run or through accept_terms. A folder that cannot be had or created ends
 * the process with exit code 1, and on_app_exit stops and empties the engine slot only on
 * RunEvent::Exit.
 */
#include "app/setup.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include "app/app_state.h"
#include "support/fake_app.h"
#include "support/process_probe.h"
#include "support/temp_dir.h"

using namespace veska;
using veska::testing::TempDir;

namespace {

// Events are dropped; the context is there to hold the state registry, so the AppState registered
// by setup_app is what try_state finds later.
class RecordingContext final : public platform::AppContext {
 public:
  void emit_event(std::string_view, std::string) override {}
  platform::StateRegistry& state_registry() override { return registry_; }

 private:
  platform::StateRegistry registry_;
};

// app_data_dir returns the stored result unchanged, so a test can pass either a folder or an
// error; handle_ is created once, so every handle() call reaches the same context and state.
class FakeSetup final : public platform::SetupContext {
 public:
  explicit FakeSetup(Result<std::filesystem::path> dir) : dir_(std::move(dir)) {}
  platform::AppHandle handle() override { return handle_; }
  const platform::PageContext& page_context() override { return page_; }
  Result<std::filesystem::path> app_data_dir() override { return dir_; }

 private:
  Result<std::filesystem::path> dir_;
  platform::AppHandle handle_{std::make_shared<RecordingContext>()};
  platform::PageContext page_;
};

// Tasks that only note that they ran.
struct TaskLog {
  // Guards ran, which the tasks write while the test polls count().
  std::mutex mutex;
  std::vector<std::string> ran;
  // Each entry records its own name, so the log shows which of the two tasks setup_app started.
  BackgroundTasks tasks() {
    return {[this](platform::AppHandle app) { note("control_plane", app); },
            [this](platform::AppHandle app) { note("scheduler", app); }};
  }
  void note(const char* name, const platform::AppHandle& app) {
    std::lock_guard lock(mutex);
    // Each task finds the state already registered.
    ran.push_back(std::string(name) + (app.try_state<AppState>() ? "+state" : ""));
  }
  std::size_t count() {
    std::lock_guard lock(mutex);
    return ran.size();
  }
};

// A child that stays alive for 600 seconds, long enough to sit in the engine slot for the whole
// test.
platform::ChildProcess spawn_sleeper() {
  auto child = platform::spawn_process({.program = "/bin/sleep", .args = {"600"}});
  EXPECT_TRUE(child.ok());
  return std::move(child).value();
}

}  // namespace

TEST(Setup, CreatesThePrivateFolderRegistersStateAndStartsTheControlPlaneOnceTheTermsAreAccepted) {
  TempDir temp;
  const auto dir = temp.path() / "share" / "app.test";
  FakeSetup app(dir);
  TaskLog log;
  ASSERT_TRUE(setup_app(app, {}, log.tasks()).ok());

  // Only the permission bits are compared; 0700 keeps the folder to its owner.
  struct stat info {};
  ASSERT_EQ(::stat(dir.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0700u);
  auto* state = app.handle().try_state<AppState>();
  ASSERT_NE(state, nullptr);
  EXPECT_EQ(state->data_dir, dir);
  EXPECT_EQ(state->engine.status.state, "stopped");
  EXPECT_FALSE(state->engine.server.has_value());

  // Until the terms are accepted only the schedule tick runs.
  ASSERT_TRUE(veska::testing::wait_until([&] { return log.count() == 1; }));
  // A half-second window with no second run shows that the control plane stays off before
  // acceptance.
  EXPECT_FALSE(veska::testing::wait_until([&] { return log.count() > 1; }, std::chrono::milliseconds(500)));
  EXPECT_EQ(log.ran, std::vector<std::string>{"scheduler+state"});

  // Accepting starts the control plane, once however often it is accepted.
  for (int i = 0; i < 2; ++i) EXPECT_TRUE(veska::testing::call_command(app.handle(), "accept_terms").ok);
  // Two acceptances give exactly one more run, checked again over half a second.
  ASSERT_TRUE(veska::testing::wait_until([&] { return log.count() == 2; }));
  EXPECT_FALSE(veska::testing::wait_until([&] { return log.count() > 2; }, std::chrono::milliseconds(500)));
  EXPECT_EQ(log.ran.back(), "control_plane+state");
}

TEST(Setup, TermsAcceptedInAnEarlierRunStartBothTasksAtOnce) {
  TempDir temp;
  // A terms-accepted file already in the folder counts as acceptance; both tasks then start in no
  // fixed order, so the log is sorted before comparing.
  std::ofstream(temp.path() / "terms-accepted") << "1";
  FakeSetup app(temp.path());
  TaskLog log;
  ASSERT_TRUE(setup_app(app, {}, log.tasks()).ok());
  ASSERT_TRUE(veska::testing::wait_until([&] { return log.count() == 2; }));
  std::vector<std::string> ran = log.ran;
  std::sort(ran.begin(), ran.end());
  EXPECT_EQ(ran, (std::vector<std::string>{"control_plane+state", "scheduler+state"}));
}

TEST(Setup, AnExistingFolderIsUsedAsItIs) {
  TempDir temp;
  // The stored settings keep their bytes, so setup writes nothing over a file already there.
  std::ofstream(temp.path() / "settings.json") << "{\"paused\":true}";
  FakeSetup app(temp.path());
  ASSERT_TRUE(setup_app(app, {}, {}).ok());
  std::ifstream in(temp.path() / "settings.json");
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "{\"paused\":true}");
}

TEST(Setup, RemovesOnlyItsOwnStaleTempFiles) {
  TempDir temp;
  TempDir config;
  const auto dir = temp.path();
  const auto keys = config.path() / "app.test";
  std::filesystem::create_directories(dir / "models");
  std::filesystem::create_directories(keys);
  std::filesystem::create_directories(dir / ".agents.json.veska-tmp-Dir123");
  struct Entry {
    std::filesystem::path path;
    bool old;
    bool removed;
  };
  // In this table a file is removed only when it is old, sits directly in its folder and is named
  // dot, a store file name, .veska-tmp- and six letters or digits: settings.json, device.key and
  // the others in the data folder, store.key and store.key.in-secret-service in the key folder.
  // Shorter or longer suffixes, an underscore, no leading dot, a name from the other folder, a
  // subfolder's file and fresh files all stay.
  const Entry entries[] = {
      {dir / ".settings.json.veska-tmp-AbC123", true, true},  // left by a write that was killed
      {dir / ".mcp.json.veska-tmp-x1y2z3", true, true},
      {dir / ".device.key.veska-tmp-QQQQQQ", true, true},  // a store write, or the new key before it is linked
      {dir / ".device.id.veska-tmp-QQQQQQ", true, true},
      {dir / ".schedules.json.veska-tmp-QQQQQQ", true, true},
      {dir / ".memory.md.veska-tmp-QQQQQQ", true, true},
      {dir / ".terms-accepted.veska-tmp-QQQQQQ", true, true},
      {dir / ".usage.json.veska-tmp-Fresh1", false, false},  // may be a write in progress
      {dir / ".device.key.veska-tmp-Fresh1", false, false},
      {dir / ".settings.json.veska-tmp-AbC12", true, false},  // not the temp name's shape
      {dir / ".settings.json.veska-tmp-AbC1234", true, false},
      {dir / ".settings.json.veska-tmp-AbC_23", true, false},
      {dir / "settings.json.veska-tmp-AbC123", true, false},
      {dir / "..veska-tmp-AbC123", true, false},
      {dir / ".mynotes.tmp-backup", true, false},  // the user's own, named alike
      {dir / ".settings.json.tmp-backup", true, false},
      {dir / ".device.key.backup", true, false},
      {dir / ".device.key.tmp-backup", true, false},
      {dir / ".notes.txt.veska-tmp-AbC123", true, false},
      {dir / ".settings.json.AbC123", true, false},
      {dir / ".store.key.veska-tmp-AbC123", true, false},  // belongs in the key folder only
      {dir / "models" / ".model.gguf.veska-tmp-AbC123", true, false},  // another folder
      {dir / "settings.json", true, false},
      {keys / ".store.key.veska-tmp-Ab12cD", true, true},
      {keys / ".store.key.in-secret-service.veska-tmp-Ab12cD", true, true},
      {keys / ".store.key.veska-tmp-Fresh1", false, false},
      {keys / ".store.key.backup", true, false},
      {keys / ".settings.json.veska-tmp-AbC123", true, false},
      {keys / ".mine.Ab12cD", true, false},
  };
  // Old entries are set an hour back; fresh ones keep the time they were written.
  const auto an_hour_ago = std::filesystem::file_time_type::clock::now() - std::chrono::hours(1);
  for (const auto& entry : entries) {
    std::ofstream(entry.path) << "x";
    if (entry.old) std::filesystem::last_write_time(entry.path, an_hour_ago);
  }
  // A directory with a matching name and an old time is kept as well.
  std::filesystem::last_write_time(dir / ".agents.json.veska-tmp-Dir123", an_hour_ago);

  FakeSetup app(dir);
  HostConfig host;
  // The key file's folder is cleaned along with the data folder; secret service is off here.
  host.store_key = {.use_secret_service = false, .key_file = keys / "store.key"};
  ASSERT_TRUE(setup_app(app, host, {}).ok());
  for (const auto& entry : entries) EXPECT_EQ(!std::filesystem::exists(entry.path), entry.removed) << entry.path;
  EXPECT_TRUE(std::filesystem::is_directory(dir / ".agents.json.veska-tmp-Dir123"));
}

TEST(SetupDeathTest, NoResolvableFolderIsFatal) {
  // An error from app_data_dir exits with code 1 and a message starting with no app data dir and a
  // colon.
  FakeSetup app(make_error("neither XDG_DATA_HOME nor HOME names an absolute folder"));
  EXPECT_EXIT(setup_app(app, {}, {}), ::testing::ExitedWithCode(1), "^no app data dir: ");
}

TEST(SetupDeathTest, AFolderThatCannotBeCreatedIsFatal) {
  TempDir temp;
  std::ofstream(temp.path() / "file") << "x";
  FakeSetup app(temp.path() / "file" / "app.test");
  // A regular file where a parent folder should be makes creation fail with ENOTDIR; the expected
  // message is a regex, so its parentheses are escaped.
  EXPECT_EXIT(setup_app(app, {}, {}), ::testing::ExitedWithCode(1),
              "^create app data dir " + (temp.path() / "file" / "app.test").string() +
                  ": Not a directory \\(os error 20\\)");
}

TEST(AppExit, KillsTheEngineInItsSlotOnlyOnTheExitEvent) {
  TempDir temp;
  FakeSetup app(temp.path());
  ASSERT_TRUE(setup_app(app, {}, {}).ok());
  auto* state = app.handle().try_state<AppState>();
  state->engine.server = spawn_sleeper();
  const pid_t pid = state->engine.server->pid();

  // Ready and ExitRequested leave the child running and in its slot; only Exit kills it and
  // empties the slot.
  on_app_exit(app.handle(), platform::RunEvent::Ready);
  on_app_exit(app.handle(), platform::RunEvent::ExitRequested);
  EXPECT_TRUE(veska::testing::process_running(pid));
  EXPECT_TRUE(state->engine.server.has_value());

  on_app_exit(app.handle(), platform::RunEvent::Exit);
  EXPECT_FALSE(state->engine.server.has_value());
  EXPECT_TRUE(veska::testing::wait_until([&] { return !veska::testing::process_running(pid); }));

  // An empty slot, and a second exit event, change nothing.
  on_app_exit(app.handle(), platform::RunEvent::Exit);
  EXPECT_FALSE(state->engine.server.has_value());
}

TEST(AppExit, AnEngineThatAlreadyEndedDoesNotStopTheExit) {
  TempDir temp;
  FakeSetup app(temp.path());
  ASSERT_TRUE(setup_app(app, {}, {}).ok());
  auto* state = app.handle().try_state<AppState>();
  state->engine.server = spawn_sleeper();
  const pid_t pid = state->engine.server->pid();
  ::kill(pid, SIGKILL);
  state->engine.server->wait();
  // The child was killed and reaped beforehand, and Exit still clears the slot.
  on_app_exit(app.handle(), platform::RunEvent::Exit);
  EXPECT_FALSE(state->engine.server.has_value());
}
