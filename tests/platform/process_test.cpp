/*
 * Runs spawn_process and its ChildProcess handle against real programs: pipes, arguments passed
 * without a shell, working directory, environment overlay, error text, process groups, kill_tree
 * and the background reaper. It also covers find_program and the process_tree helpers that end
 * what a killed host left behind. Most tests spawn a child and read the pids it prints through a
 * pipe turned into a FILE stream. They then poll /proc through wait_until and process_state until
 * the expected end is seen. Long sleeps are ended with kill_tree and wait before each test
 * returns, and process_host, started through start_host, plays a host whose death the tests cause.
 */
#include "platform/process.h"

#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <signal.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "platform/process_tree.h"
#include "support/process_probe.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"

using namespace veska::platform;
using veska::testing::process_running;
using veska::testing::process_state;
using veska::testing::read_all;
using veska::testing::TempDir;
using veska::testing::wait_until;

namespace {

// Forces a stdout pipe onto whatever options the caller built, reads the child's output to end of
// file and only then waits, so a child blocked on a full pipe never keeps the wait from returning.
// On a failed spawn it records a failure and returns an empty string, which the caller's own
// comparison also reports.
std::string run_and_read(SpawnOptions options) {
  options.pipe_stdout = true;
  auto child = spawn_process(options);
  // error() is read only when ok() is false, hence the guard inside the failure message.
  EXPECT_TRUE(child.ok()) << (child.ok() ? "" : child.error());
  if (!child.ok()) return {};
  std::string out = read_all(child->stdout_fd());
  EXPECT_EQ(child->wait(), 0);
  return out;
}

// The process host fixture, started with one child of each kind in `kinds`,
// and the ids it printed once they all run.
struct StartedHost {
  ChildProcess process;
  // One pid per child-starting kind, in the order process_host printed them before its "ready"
  // line.
  std::vector<pid_t> children;
};

// Starts process_host with `kinds` as its arguments and reads one decimal pid per line from its
// stdout until the line "ready\n" or end of file. Kinds beginning "folder=" or "sweep=" start no
// child, so they are left out of the count that the pids are checked against. A failed spawn, a
// failed fdopen or a count mismatch gives nullopt; for {"folder=/x", "daemon"} exactly one pid is
// expected.
std::optional<StartedHost> start_host(const std::vector<std::string>& kinds) {
  auto process = spawn_process(
      {.program = std::string(VESKA_FIXTURES_DIR) + "/process_host", .args = kinds, .pipe_stdout = true});
  if (!process) return std::nullopt;
  // take_stdout hands the descriptor to the FILE stream, which fclose closes; the handle keeps the
  // process so that callers can still kill and wait on it.
  StartedHost host{std::move(process).value(), {}};
  FILE* out = ::fdopen(host.process.take_stdout(), "r");
  if (out == nullptr) return std::nullopt;
  char line[64];
  // Each line fits the 64-byte buffer; atoi reads the leading digits and stops at the newline.
  while (std::fgets(line, sizeof line, out) != nullptr && std::string(line) != "ready\n") {
    host.children.push_back(std::atoi(line));
  }
  std::fclose(out);
  // Counts only the kinds that start a child and compares that with the pids read, so a host that
  // died early or printed too little is reported as nullopt.
  if (host.children.size() != static_cast<std::size_t>(std::count_if(kinds.begin(), kinds.end(), [](const auto& kind) {
        return !kind.starts_with("folder=") && !kind.starts_with("sweep=");
      }))) {
    return std::nullopt;
  }
  return host;
}

}  // namespace

TEST(Process, PipesCarryInputAndOutput) {
  EXPECT_EQ(run_and_read({.program = "/bin/echo", .args = {"hello", "two words"}}), "hello two words\n");

  auto child = spawn_process({.program = "/bin/cat", .pipe_stdin = true, .pipe_stdout = true});
  ASSERT_TRUE(child.ok()) << child.error();
  // 10 is the length of "round trip". Closing the taken stdin next is what lets cat see end of
  // input and exit; without it read_all below would wait forever.
  ASSERT_EQ(::write(child->stdin_fd(), "round trip", 10), 10);
  ::close(child->take_stdin());
  EXPECT_EQ(read_all(child->stdout_fd()), "round trip");
  EXPECT_EQ(child->wait(), 0);
}

// Shell syntax comes back verbatim, which only happens if echo gets the arguments directly: a
// shell would expand $HOME, run `id` and start a pipe at "|".
TEST(Process, ArgumentsAreNotInterpretedByAShell) {
  EXPECT_EQ(run_and_read({.program = "/bin/echo", .args = {"$HOME;", "`id`", "a|b"}}), "$HOME; `id` a|b\n");
}

// pwd prints the resolved path, so the temporary directory is canonicalized before the comparison
// in case it sits under a symlink. The exit code 7 then comes back unchanged from wait.
TEST(Process, WorkingDirectoryAndExitStatus) {
  const TempDir dir;
  EXPECT_EQ(run_and_read({.program = "/bin/pwd", .working_dir = dir.path()}),
            std::filesystem::canonical(dir.path()).string() + "\n");
  auto child = spawn_process({.program = "/bin/sh", .args = {"-c", "exit 7"}});
  ASSERT_TRUE(child.ok());
  EXPECT_EQ(child->wait(), 7);
}

// The overlay replaces one inherited variable and adds a new one whose value keeps its own "=" and
// space; every other inherited variable stays. env prints the child's whole environment, one
// NAME=value per line.
TEST(Process, EnvironmentOverlayReplacesInheritedValues) {
  veska::testing::ScopedEnv old_value("VESKA_PROCESS_TEST_OLD", "inherited");
  veska::testing::ScopedEnv kept_value("VESKA_PROCESS_TEST_KEEP", "kept");
  std::string out = run_and_read({.program = "/usr/bin/env",
                                  .env_overlay = {{"VESKA_PROCESS_TEST_OLD", "replaced"},
                                                  {"VESKA_PROCESS_TEST_NEW", "a=b c"}}});
  EXPECT_NE(out.find("VESKA_PROCESS_TEST_OLD=replaced\n"), std::string::npos) << out;
  EXPECT_EQ(out.find("VESKA_PROCESS_TEST_OLD=inherited"), std::string::npos) << out;
  EXPECT_NE(out.find("VESKA_PROCESS_TEST_NEW=a=b c\n"), std::string::npos) << out;
  EXPECT_NE(out.find("VESKA_PROCESS_TEST_KEEP=kept\n"), std::string::npos) << out;
  // The host's own environment is untouched.
  EXPECT_STREQ(std::getenv("VESKA_PROCESS_TEST_OLD"), "inherited");
  EXPECT_EQ(std::getenv("VESKA_PROCESS_TEST_NEW"), nullptr);
}

// A missing absolute path and a name looked up on PATH both fail at spawn time with the same
// strerror text and errno 2, rather than as a child that exits with an error.
TEST(Process, MissingProgramGivesOsError) {
  auto by_path = spawn_process({.program = "/nonexistent/veska-tool"});
  ASSERT_FALSE(by_path.ok());
  EXPECT_EQ(by_path.error(), "No such file or directory (os error 2)");
  auto by_name = spawn_process({.program = "veska-no-such-program-anywhere"});
  ASSERT_FALSE(by_name.ok());
  EXPECT_EQ(by_name.error(), "No such file or directory (os error 2)");
}

// The child leads its own group, so its pgid equals its pid. After SIGKILL through kill_tree, wait
// reports 128 + 9, the shell-style code for a death by signal.
TEST(Process, ChildRunsInItsOwnProcessGroup) {
  auto child = spawn_process({.program = "/bin/sleep", .args = {"30"}});
  ASSERT_TRUE(child.ok());
  EXPECT_EQ(::getpgid(child->pid()), child->pid());
  ASSERT_TRUE(child->kill_tree().ok());
  EXPECT_EQ(child->wait(), 128 + 9);
}

TEST(Process, KillTreeEndsGrandchildrenInAndOutsideTheGroup) {
  // One grandchild stays in the group; another leaves it with setsid.
  auto child = spawn_process({.program = "/bin/sh",
                              .args = {"-c", "sleep 300 & echo $!; setsid sleep 301 & echo $!; wait"},
                              .pipe_stdout = true});
  ASSERT_TRUE(child.ok());
  FILE* out = ::fdopen(child->take_stdout(), "r");
  ASSERT_NE(out, nullptr);
  int in_group = 0;
  int own_session = 0;
  // The shell prints $! after each background job: first the sleep that stays in its group, then
  // the setsid one.
  ASSERT_EQ(std::fscanf(out, "%d %d", &in_group, &own_session), 2);
  // The setsid job may not have left the group yet when its pid is printed. Waiting until it leads
  // its own session makes sure kill_tree meets the case that a signal to the group alone would
  // miss.
  ASSERT_TRUE(wait_until([&] { return ::getsid(own_session) == own_session; }));
  ASSERT_TRUE(process_running(in_group));
  ASSERT_TRUE(process_running(own_session));

  ASSERT_TRUE(child->kill_tree().ok());
  EXPECT_EQ(child->wait(), 128 + 9);
  EXPECT_TRUE(wait_until([&] { return !process_running(in_group) && !process_running(own_session); }));
  std::fclose(out);
}

TEST(Process, OrphansOfATreeAreReapedWhenTheyEnd) {
  // The middle shell ends at once; its sleep comes back to this process and ends a moment later.
  auto child = spawn_process(
      {.program = "/bin/sh", .args = {"-c", "sh -c 'sleep 1 & echo $!'; exec sleep 300"}, .pipe_stdout = true});
  ASSERT_TRUE(child.ok());
  FILE* out = ::fdopen(child->take_stdout(), "r");
  ASSERT_NE(out, nullptr);
  int orphan = 0;
  // The pid of the inner sleep. Once the inner sh exits, that sleep is left without its parent,
  // and process_state 0 is read as no such process: reaped, not left a zombie.
  ASSERT_EQ(std::fscanf(out, "%d", &orphan), 1);
  EXPECT_TRUE(wait_until([&] { return process_state(orphan) == 0; })) << "state " << process_state(orphan);
  ASSERT_TRUE(child->kill_tree().ok());
  child->wait();
  std::fclose(out);
}

TEST(Process, DroppedChildIsReapedInTheBackground) {
  pid_t pid = -1;
  {
    auto child = spawn_process({.program = "/bin/sh", .args = {"-c", "read line"}, .pipe_stdin = true});
    ASSERT_TRUE(child.ok());
    pid = child->pid();
    // Dropping closes its stdin, so it ends on its own after we let go.
  }
  // State 0 means the pid is gone altogether, not a zombie, so the child was reaped after its
  // handle was destroyed without the test ever waiting.
  EXPECT_TRUE(wait_until([&] { return process_state(pid) == 0; })) << "state " << process_state(pid);
}

TEST(Process, TheReaperSleepsWhileNoChildEnds) {
  auto child = spawn_process({.program = "/bin/sleep", .args = {"300"}});
  ASSERT_TRUE(child.ok());
  // Context switches of the reaper's threads: each wake-up adds one.
  auto reaper_switches = [] {
    unsigned long long switches = 0;
    int threads = 0;
    // Walks every thread of this process, keeps those whose comm starts with "veska-reap", and
    // sums both counts in each status file, since the voluntary and nonvoluntary lines both
    // contain "ctxt_switches:".
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
      std::string name;
      std::ifstream(task.path() / "comm") >> name;
      if (!name.starts_with("veska-reap")) continue;
      ++threads;
      std::ifstream status(task.path() / "status");
      for (std::string line; std::getline(status, line);) {
        if (line.find("ctxt_switches:") != std::string::npos) switches += std::stoull(line.substr(line.find(':') + 1));
      }
    }
    return std::pair{threads, switches};
  };
  // Gives the reaper time to start and settle after the spawn before the first sample.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  const auto before = reaper_switches();
  ASSERT_GT(before.first, 0);
  // A second with one live child and nothing ending; an unchanged sum means no reaper thread was
  // scheduled in that time.
  std::this_thread::sleep_for(std::chrono::seconds(1));
  EXPECT_EQ(reaper_switches().second, before.second) << "the reaper woke while nothing ended";
  ASSERT_TRUE(child->kill_tree().ok());
  EXPECT_EQ(child->wait(), 128 + SIGKILL);
}

TEST(Process, AChildSomeoneElseStartedIsLeftToThemHoweverLongTheyTake) {
  // One of the host's own, so that the reaper runs.
  auto own = spawn_process({.program = "/bin/sleep", .args = {"300"}});
  ASSERT_TRUE(own.ok());
  // Started as the toolkit starts its helpers, not through spawn_process;
  // whoever waits for it is held up past the reaper's patience (5 s).
  pid_t other = -1;
  // posix_spawn takes a mutable char* argv, so the strings are held in std::string and their
  // data() is passed.
  std::string program = "/bin/sh", flag = "-c", script = "exit 7";
  char* argv[] = {program.data(), flag.data(), script.data(), nullptr};
  ASSERT_EQ(::posix_spawn(&other, "/bin/sh", nullptr, nullptr, argv, environ), 0);
  // Waits until `other` has exited but is not reaped, state 'Z'.
  ASSERT_TRUE(wait_until([&] { return process_state(other) == 'Z'; }));
  // Six seconds passes the 5 s named above while `other` stays a zombie, so everything below runs
  // after that limit.
  std::this_thread::sleep_for(std::chrono::seconds(6));

  // Meanwhile the host's own are reaped and reported, and what came back to it too.
  std::promise<ExitStatus> reported;
  auto child = spawn_process({.program = "/bin/sh",
                              .args = {"-c", "sleep 0.5 & echo $!; exit 3"},
                              .pipe_stdout = true,
                              .on_exit = [&](ExitStatus status) { reported.set_value(status); }});
  ASSERT_TRUE(child.ok()) << child.error();
  FILE* out = ::fdopen(child->take_stdout(), "r");
  ASSERT_NE(out, nullptr);
  int orphan = 0;
  ASSERT_EQ(std::fscanf(out, "%d", &orphan), 1);
  std::fclose(out);
  auto future = reported.get_future();
  ASSERT_EQ(future.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  EXPECT_EQ(future.get().code, 3);
  // The sleep the shell left in the background must also be reaped, state 0, once it ends half a
  // second later.
  EXPECT_TRUE(wait_until([&] { return process_state(orphan) == 0; })) << "state " << process_state(orphan);

  // Still 'Z' means the host never collected it; the waitpid below is the one that takes its exit
  // code 7.
  EXPECT_EQ(process_state(other), 'Z') << "reaped by the host";
  int status = 0;
  ASSERT_EQ(::waitpid(other, &status, 0), other) << std::strerror(errno);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 7) << status;
  ASSERT_TRUE(own->kill_tree().ok());
  own->wait();
}

TEST(Process, AProcessReapedWhileItIsReadReadsAsGone) {
  // The reaper takes a child the moment it ends, often between the opening of
  // one of its /proc files and the reading: that must read as a process that
  // is gone, never throw (kill_tree and the start's sweep read processes that
  // are ending).
  for (int round = 0; round < 300; ++round) {
    auto child = spawn_process({.program = "/bin/true"});
    ASSERT_TRUE(child.ok()) << child.error();
    const pid_t pid = child->pid();
    // Reads until read_process_stat reports the pid gone, calling the other /proc readers on every
    // pass while the process ends.
    EXPECT_NO_THROW({
      while (read_process_stat(pid)) {
        (void)program_of(pid);
        (void)marked_children("");
      }
    }) << "round " << round;
    // Stops after the first failing round so the log holds one report instead of hundreds.
    if (HasFailure()) break;
  }
}

// After wait has reaped the child its pid may already name another process, so kill_tree must
// signal nothing; try_wait still returns the stored 0.
TEST(Process, KillTreeAfterReapingTouchesNothing) {
  auto child = spawn_process({.program = "/bin/true"});
  ASSERT_TRUE(child.ok());
  EXPECT_EQ(child->wait(), 0);
  EXPECT_TRUE(child->kill_tree().ok());
  EXPECT_EQ(child->try_wait(), 0);  // still the status it ended with
}

TEST(Process, WritingToADeadChildGivesEpipe) {
  auto child = spawn_process({.program = "/bin/true", .pipe_stdin = true});
  ASSERT_TRUE(child.ok());
  child->wait();
  // errno is cleared so that the EPIPE check below reflects this write alone.
  errno = 0;
  // /bin/true has ended and been reaped, so the pipe has no reader. For the test to see -1 and
  // EPIPE at all, SIGPIPE must not end this process.
  EXPECT_EQ(::write(child->stdin_fd(), "x", 1), -1);
  EXPECT_EQ(errno, EPIPE);
}

TEST(Process, PipesDoNotLeakIntoOtherChildren) {
  auto first = spawn_process({.program = "/bin/cat", .pipe_stdin = true, .pipe_stdout = true});
  ASSERT_TRUE(first.ok());
  auto second = spawn_process({.program = "/bin/sleep", .args = {"30"}});
  ASSERT_TRUE(second.ok());

  // /proc fd entries are symlinks whose targets name the pipe, so equal targets mean the same
  // pipe. The error_code overload turns an fd closed between listing and reading into an empty
  // string instead of an exception.
  auto link_of = [](const std::filesystem::path& path) {
    std::error_code error;
    return std::filesystem::read_symlink(path, error).string();
  };
  std::string first_in = link_of("/proc/self/fd/" + std::to_string(first->stdin_fd()));
  std::string first_out = link_of("/proc/self/fd/" + std::to_string(first->stdout_fd()));
  // An empty target would equal every unreadable entry and make the loop prove nothing.
  ASSERT_FALSE(first_in.empty());
  for (const auto& entry : std::filesystem::directory_iterator("/proc/" + std::to_string(second->pid()) + "/fd")) {
    std::string target = link_of(entry.path());
    EXPECT_NE(target, first_in) << entry.path();
    EXPECT_NE(target, first_out) << entry.path();
  }
  for (auto* child : {&first.value(), &second.value()}) {
    EXPECT_TRUE(child->kill_tree().ok());
    child->wait();
  }
}

TEST(Process, FindProgramOnPath) {
  const TempDir root;
  const auto first = root / "first";
  const auto second = root / "second";
  std::filesystem::create_directories(first / "folder");
  // Writes a small shell script at `relative` under root with mode 0755 or 0644. "second/folder"
  // is such a file, while "first/folder" is the directory created above.
  const auto script = [&](const std::filesystem::path& relative, bool executable) {
    ::chmod(root.write(relative, "#!/bin/sh\n").c_str(), executable ? 0755 : 0644);
  };
  script("first/tool", true);
  script("second/tool", true);
  script("first/plain", false);
  script("second/plain", true);
  script("second/folder", true);
  // Colon-separated search list, searched first then second.
  std::string path_list = first.string() + ":" + second.string();

  struct Case {
    std::string name;
    std::optional<std::filesystem::path> expected;
  };
  const Case cases[] = {
      {"tool", first / "tool"},                   // the first directory wins
      {"plain", second / "plain"},                // a file without the execute bit is skipped
      {"folder", second / "folder"},              // so is a directory of that name
      {"missing", std::nullopt},                  // passed through by the caller
      {"", std::nullopt},
      {"./relative/tool", "./relative/tool"},     // a name with "/" is a path, unsearched
      {"/opt/none/tool", "/opt/none/tool"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(find_program(c.name, path_list), c.expected) << c.name;
  }
  // An empty search list finds nothing, even for a name that both directories hold.
  EXPECT_EQ(find_program("tool", ""), std::nullopt);
}

// SIGKILL gives the host no chance to run code of its own, so the child started from the ended
// thread must still end without any cleanup by its host.
TEST(Process, ChildrenEndWithTheirHostHoweverItEnds) {
  // Started from a thread that ended before the host went on: the child
  // outlives that thread, and not the host.
  auto host = start_host({"from-thread"});
  ASSERT_TRUE(host.has_value());
  const pid_t child = host->children[0];
  ASSERT_TRUE(process_running(child));

  ASSERT_EQ(::kill(host->process.pid(), SIGKILL), 0);
  host->process.wait();
  EXPECT_TRUE(wait_until([&] { return !process_running(child); })) << "state " << process_state(child);
  // Ends the child if the check failed, so nothing outlives the test.
  if (process_running(child)) ::kill(child, SIGKILL);
}

TEST(Process, AChildIsReapedAsSoonAsItEndsAndItsEndIsReported) {
  struct Case {
    const char* name;
    std::vector<std::string> args;
    int signal;  // sent from outside, when not 0
    ExitStatus expected;
    // What wait and try_wait return: the exit code, or 128 plus the signal number for a death by
    // signal.
    int status;
  };
  const Case cases[] = {
      {"exits", {"-c", "exit 3"}, 0, {.code = 3, .signal = 0}, 3},
      {"killed", {"-c", "exec sleep 30"}, SIGKILL, {.code = -1, .signal = SIGKILL}, 128 + SIGKILL},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Set from on_exit on whatever thread runs it; the future lets the test wait for that with a
    // ten-second limit.
    std::promise<ExitStatus> reported;
    auto child = spawn_process(
        {.program = "/bin/sh", .args = c.args, .on_exit = [&](ExitStatus status) { reported.set_value(status); }});
    ASSERT_TRUE(child.ok()) << child.error();
    const pid_t pid = child->pid();
    if (c.signal != 0) ::kill(pid, c.signal);
    // Its owner still holds it and never waits: it is not left a zombie.
    EXPECT_TRUE(wait_until([&] { return process_state(pid) == 0; })) << "state " << process_state(pid);
    auto future = reported.get_future();
    ASSERT_EQ(future.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    EXPECT_EQ(future.get(), c.expected);
    EXPECT_EQ(child->ended(), c.expected);
    // try_wait, wait and ended all report the end that on_exit saw, for an exit code and a signal
    // alike.
    EXPECT_EQ(child->try_wait(), c.status);
    EXPECT_EQ(child->wait(), c.status);
    EXPECT_TRUE(child->kill_tree().ok());  // touches nobody now
  }
}

TEST(Process, WhatAKilledHostLeftBehindIsEndedAtTheNextStartOnItsFolder) {
  const TempDir folder_dir;
  const TempDir other_folder_dir;
  const auto& folder = folder_dir.path();
  const auto& other_folder = other_folder_dir.path();
  // Daemons outside their trees: no parent-death signal reaches them.
  auto host = start_host({"folder=" + folder.string(), "daemon"});
  auto other_host = start_host({"folder=" + other_folder.string(), "daemon"});
  ASSERT_TRUE(host.has_value());
  ASSERT_TRUE(other_host.has_value());
  const pid_t daemon = host->children[0];
  const pid_t other_daemon = other_host->children[0];
  // One of this running host's own, which must be spared.
  auto own = spawn_process({.program = "/bin/sleep", .args = {"300"}});
  ASSERT_TRUE(own.ok());

  // Called while that host still runs: nothing of its tree is touched.
  end_trees_of_ended_hosts(folder);
  EXPECT_TRUE(process_running(daemon)) << "its host still runs";

  // Both hosts die by SIGKILL, so their daemons stay behind with nobody to end them.
  for (auto* ended : {&host.value(), &other_host.value()}) {
    ASSERT_EQ(::kill(ended->process.pid(), SIGKILL), 0);
    ended->process.wait();
  }
  ASSERT_TRUE(process_running(daemon));
  // With its host gone, only the daemon left on `folder` is ended; the one on other_folder, this
  // test's own child and the test process itself survive.
  end_trees_of_ended_hosts(folder);
  EXPECT_TRUE(wait_until([&] { return !process_running(daemon); })) << "state " << process_state(daemon);
  EXPECT_TRUE(process_running(other_daemon)) << "left behind on another folder";
  EXPECT_TRUE(process_running(own->pid()));
  EXPECT_TRUE(process_running(::getpid()));

  // Cleanup of whichever daemons are still there, so a failure leaves nothing running.
  for (pid_t pid : {daemon, other_daemon}) {
    if (process_running(pid)) ::kill(pid, SIGKILL);
  }
  (void)own->kill_tree();
  own->wait();
}

TEST(Process, AProcessWhoseNameHoldsALineBreakIsSeenEndedAndPassedThrough) {
  const TempDir folder_dir;
  const std::filesystem::path folder = folder_dir.path();
  // Any program may take such a name; this one has it from its file's name.
  const auto named = folder / "line\nbreak";
  std::filesystem::create_symlink("/bin/sh", named);
  struct stat pid_namespace {};
  struct stat folder_info {};
  // The mark is built from this process's pid namespace inode and the folder's device and inode,
  // dot-separated after its leading fields, so it names `folder` in this namespace.
  ASSERT_EQ(::stat("/proc/self/ns/pid", &pid_namespace), 0);
  ASSERT_EQ(::stat(folder.c_str(), &folder_info), 0);
  // A mark of a host on `folder` that no longer runs (no process has that id).
  const std::string stale_mark = "4194304.5.1." + std::to_string(pid_namespace.st_ino) + "." +
                                 std::to_string(folder_info.st_dev) + "." + std::to_string(folder_info.st_ino);
  // outer shell (marked) -> the shell with the line break -> a process host
  // that sweeps `folder`: the outer shell is its ancestor, never to be touched.
  auto outer = spawn_process(
      {.program = "/usr/bin/env",
       .args = {"VESKA_PROCESS_TREE=" + stale_mark, "/bin/sh", "-c", "\"$0\" -c '\"$0\" \"$1\"; true' \"$1\" \"$2\" & wait",
                named.string(), std::string(VESKA_FIXTURES_DIR) + "/process_host", "sweep=" + folder.string()},
       .pipe_stdout = true});
  // env puts the stale mark on the outer sh, which runs the line-break shell ($0) in the
  // background. That shell runs process_host ($1) with the sweep argument ($2) followed by true,
  // so it stays alive as the sweeper's parent while the outer sh waits.
  ASSERT_TRUE(outer.ok()) << outer.error();
  FILE* out = ::fdopen(outer->take_stdout(), "r");
  ASSERT_NE(out, nullptr);
  char line[16] = {};
  ASSERT_NE(std::fgets(line, sizeof line, out), nullptr);
  std::fclose(out);
  // The host's "ready" line is awaited before checking that the outer shell survived the sweep.
  ASSERT_EQ(std::string(line), "ready\n");
  EXPECT_TRUE(process_running(outer->pid())) << "the sweep ended an ancestor of its own";

  std::optional<ProcessStat> middle;
  // The middle shell is found by its parent pid, and its name must come back whole, line break
  // included.
  for (const ProcessStat& process : read_process_stats()) {
    if (process.parent == outer->pid()) middle = process;
  }
  ASSERT_TRUE(middle.has_value()) << "the shell with the line break is not among the processes";
  EXPECT_EQ(middle->name, "line\nbreak");
  std::optional<ProcessStat> sweeper;
  for (const ProcessStat& process : read_process_stats()) {
    if (process.parent == middle->pid) sweeper = process;
  }
  ASSERT_TRUE(sweeper.has_value());

  // kill_tree has to follow the tree through the process whose name holds a line break to reach
  // the sweeper below it.
  ASSERT_TRUE(outer->kill_tree().ok());
  outer->wait();
  EXPECT_TRUE(wait_until([&] { return !process_running(middle->pid) && !process_running(sweeper->pid); }))
      << "left running by kill_tree";
  // Any survivor is killed so that a failure leaves nothing running before the folder is removed.
  for (pid_t pid : {middle->pid, sweeper->pid}) {
    if (process_exists(pid)) ::kill(pid, SIGKILL);
  }
  std::filesystem::remove_all(folder);
}
