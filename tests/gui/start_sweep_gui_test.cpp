// What a start ends of what was left running: only what an earlier run on the
// same data folder started and was killed before it could stop. Processes that
// merely carry such a mark in their environment, another folder's app, and
// processes of other users or pid namespaces are left alone. The real
// executable under Xvfb.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "build_settings.h"
#include "platform/process.h"
#include "platform/process_tree.h"
#include "support/process_probe.h"
#include "support/temp_dir.h"
#include "support/veska_app.h"
#include "support/x11_window.h"

namespace fs = std::filesystem;
using veska::platform::ChildProcess;
using veska::testing::DirectVeska;
using veska::testing::processes_matching;
using veska::testing::TempDir;
using veska::testing::wait_until;
using veska::testing::x11_window_of;

namespace {

constexpr auto kStart = std::chrono::seconds(60);

std::string inode_of(const fs::path& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 ? std::to_string(info.st_ino) : "0";
}

// "<device>.<inode>" of a folder.
std::string folder_key(const fs::path& dir) {
  struct stat info {};
  if (::stat(dir.c_str(), &info) != 0) return "0.0";
  return std::to_string(info.st_dev) + "." + std::to_string(info.st_ino);
}

// The mark a host on `data_dir` in this pid namespace left on what it started,
// from a host id no process can have (above the largest the kernel gives out).
std::string stale_mark(const fs::path& data_dir) {
  return "4194304.5.1." + inode_of("/proc/self/ns/pid") + "." + folder_key(data_dir);
}

// The app's data folder under a data home, made now so that marks can name it.
fs::path data_folder(const fs::path& data_home) {
  const fs::path dir = data_home / veska::build::kIdentifier;
  fs::create_directories(dir);
  return dir;
}

bool shows_window(DirectVeska& app) {
  return wait_until([&] { return x11_window_of(app.pid()).has_value(); }, kStart);
}

// The whole environment of a process, entries separated by NUL.
std::string environment_of(pid_t pid) {
  std::ifstream file("/proc/" + std::to_string(pid) + "/environ", std::ios::binary);
  return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

}  // namespace

TEST(StartSweepGui, AStartEndsOnlyWhatAKilledRunOnItsFolderLeftBehind) {
  TempDir temp;
  const fs::path data_dir = data_folder(temp.path());
  const fs::path other_dir = data_folder(temp.path() / "other");
  const std::string here = stale_mark(data_dir);
  struct Case {
    const char* name;
    std::string script;  // run by sh; its processes are found by `tag` in their command line
    const char* tag;
    std::size_t processes;
    bool survives;
    bool needs_root = false;
  };
  const std::vector<Case> cases = {
      {"a shell started by hand with a mark",
       "exec env VESKA_PROCESS_TREE=4194304.5.1 sh -c 'sleep 30001 & sleep 30001 & wait'",
       "30001", 3, true},
      {"left behind on another folder",
       "VESKA_PROCESS_TREE=" + stale_mark(other_dir) + " exec sleep 30002", "30002", 1, true},
      {"left behind on this folder", "VESKA_PROCESS_TREE=" + here + " exec sh -c 'sleep 30003 & sleep 30003 & wait'",
       "30003", 3, false},
      // Its host is the namespace's first process, alive there; here that id is someone else's.
      {"in another pid namespace",
       "exec unshare --pid --fork --mount-proc sh -c 'VESKA_PROCESS_TREE=1.$(cut -d\" \" -f22 /proc/1/stat).1."
       "$(stat -Lc %i /proc/self/ns/pid)." + folder_key(data_dir) + " sleep 30004 & wait'",
       "30004", 3, true, true},
      {"another user's", "exec setpriv --reuid=65534 --regid=65534 --clear-groups env VESKA_PROCESS_TREE=" + here +
       " sleep 30005", "30005", 1, true, true},
  };
  std::vector<ChildProcess> started;
  for (const auto& c : cases) {
    if (c.needs_root && ::geteuid() != 0) continue;
    auto child = veska::platform::spawn_process({.program = "/bin/sh", .args = {"-c", c.script}});
    ASSERT_TRUE(child.ok()) << c.name << ": " << child.error();
    started.push_back(std::move(child).value());
    ASSERT_TRUE(wait_until([&] { return processes_matching(c.tag).size() == c.processes; }))
        << c.name << ": " << processes_matching(c.tag).size();
  }

  auto app = DirectVeska::start(VESKA_EXECUTABLE, temp.path());
  ASSERT_TRUE(app.ok()) << app.error();
  ASSERT_TRUE(shows_window(**app)) << (*app)->error_output();
  for (const auto& c : cases) {
    if (c.needs_root && ::geteuid() != 0) continue;
    if (c.survives) {
      EXPECT_EQ(processes_matching(c.tag).size(), c.processes) << c.name;
    } else {
      EXPECT_TRUE(wait_until([&] { return processes_matching(c.tag).empty(); })) << c.name;
    }
  }
  for (auto& child : started) {
    (void)child.kill_tree();
    child.wait();
  }
}

TEST(StartSweepGui, AnotherFoldersAppStartedWithAMarkOutlivesStartsOnThisFolder) {
  TempDir temp;
  // Another install: the same program from a file of its own, as an installed
  // copy beside a build tree.
  const fs::path installed = temp.path() / "installed" / "veska";
  fs::create_directories(installed.parent_path());
  fs::copy_file(VESKA_EXECUTABLE, installed);
  for (const fs::path& executable : {fs::path(VESKA_EXECUTABLE), installed}) {
    SCOPED_TRACE(executable.string());
    const fs::path this_home = temp.path() / "this";
    const std::string mark = stale_mark(data_folder(this_home));
    // Started from a terminal that a connector of a killed run on this folder opened.
    auto other = DirectVeska::start("/usr/bin/env", temp.path() / "other", {},
                                    {std::string(veska::platform::kTreeMarkVariable) + "=" + mark, executable});
    ASSERT_TRUE(other.ok()) << other.error();
    ASSERT_TRUE(shows_window(**other)) << "status " << (*other)->wait_for_exit(std::chrono::seconds(0)).value_or(-1)
                                       << ": " << (*other)->error_output();
    // Nothing it opens carries the mark it was started with.
    const auto helpers = veska::testing::children_named((*other)->pid(), "WebKitWebProcess");
    ASSERT_FALSE(helpers.empty());
    for (pid_t helper : helpers) {
      EXPECT_EQ(environment_of(helper).find(mark), std::string::npos) << "helper " << helper;
    }

    auto first = DirectVeska::start(VESKA_EXECUTABLE, this_home);
    ASSERT_TRUE(first.ok()) << first.error();
    ASSERT_TRUE(shows_window(**first)) << (*first)->error_output();
    EXPECT_TRUE(veska::testing::process_running((*other)->pid()))
        << "ended by a start, status " << (*other)->wait_for_exit(std::chrono::seconds(0)).value_or(-1) << ": "
        << (*other)->error_output();
    for (pid_t helper : helpers) EXPECT_TRUE(veska::testing::process_running(helper)) << "helper " << helper;

    auto second = DirectVeska::start(VESKA_EXECUTABLE, this_home);
    ASSERT_TRUE(second.ok()) << second.error();
    EXPECT_EQ((*second)->wait_for_exit(kStart), 0) << (*second)->error_output();
    EXPECT_TRUE(veska::testing::process_running((*other)->pid()))
        << "ended by a start that handed over, status "
        << (*other)->wait_for_exit(std::chrono::seconds(0)).value_or(-1) << ": " << (*other)->error_output();
    EXPECT_TRUE(x11_window_of((*other)->pid()).has_value());
    // Both end before the next case starts on the same folders.
    (*first)->terminate();
    (*other)->terminate();
  }
}
