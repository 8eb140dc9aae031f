#pragma once
// Child processes: started without a shell, each in its own process group,
// with close-on-exec pipes; a whole tree can be killed and every child is
// reaped as soon as it ends. Every child ends with the host, however the host
// ends (a parent-death signal). The first start makes the host a child
// subreaper, so that a descendant whose parent ends (a daemon that forked
// twice) comes back to it and still ends with its tree.
#include <sys/types.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/result.h"
#include "platform/descriptor.h"

namespace veska::platform {

// How a child ended.
struct ExitStatus {
  int code = -1;   // its exit code; -1 when a signal ended it or nobody knows
  int signal = 0;  // the signal that ended it, else 0

  bool operator==(const ExitStatus&) const = default;
};

struct SpawnOptions {
  std::filesystem::path program;  // a path; see find_program for name lookup
  std::vector<std::string> args;  // without argv[0]
  // Set on top of the inherited environment.
  std::vector<std::pair<std::string, std::string>> env_overlay;
  std::optional<std::filesystem::path> working_dir;
  bool pipe_stdin = false;  // otherwise /dev/null
  bool pipe_stdout = false;
  bool pipe_stderr = false;
  // Standard error goes wherever standard output goes (its pipe included).
  bool stderr_to_stdout = false;
  // Called once the child has ended and been reaped, on the reaper's thread,
  // whether or not its owner waits for it or still holds it.
  std::function<void(ExitStatus)> on_exit;
};

struct ChildRecord;

class ChildProcess {
 public:
  ChildProcess() = default;
  ChildProcess(std::shared_ptr<ChildRecord> record, int stdin_fd, int stdout_fd, int stderr_fd,
               std::string tree_mark = {});
  ChildProcess(ChildProcess&& other) noexcept;
  ChildProcess& operator=(ChildProcess&& other) noexcept;
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;
  // Closes the pipes; does not kill. The child is reaped when it ends all the same.
  ~ChildProcess();

  pid_t pid() const;
  int stdin_fd() const { return stdin_fd_.get(); }  // -1 when not piped or closed
  int stdout_fd() const { return stdout_fd_.get(); }
  int stderr_fd() const { return stderr_fd_.get(); }
  // Gives up ownership of a pipe end (the caller closes it).
  int take_stdin();
  int take_stdout();
  int take_stderr();

  // SIGKILL to the child's process group, to every descendant found in /proc
  // and to the orphans of its tree that came back to the host.
  Status kill_tree();
  // The exit status once the child has ended (128 + the signal when a signal
  // ended it); nothing while it runs. Never blocks.
  std::optional<int> try_wait();
  // Blocks until the child has ended; its exit status as try_wait gives it.
  int wait();
  // How the child ended, once it has; nothing while it runs. Never blocks.
  std::optional<ExitStatus> ended();
  // Closes every pipe end still held.
  void close_handles();

 private:
  std::shared_ptr<ChildRecord> record_;  // shared with the reaper
  Descriptor stdin_fd_;
  Descriptor stdout_fd_;
  Descriptor stderr_fd_;
  std::string tree_mark_;  // in the environment of the child and its descendants
};

Result<ChildProcess> spawn_process(const SpawnOptions& options);

// For the host's exit: kills, without waiting, every process the host started
// that still runs, each with its whole tree, and every orphan of those trees
// that came back to the host, so that nothing the host started outlives it.
void end_started_processes();

// For the host's start, once it holds the data folder `dir`: from now on the
// trees it starts are marked with that folder, and what an earlier host on it
// was killed before it could end is ended: every process of this user
// carrying the mark of a host on that folder that no longer runs, with its
// descendants, running Veska hosts and what they run left alone.
void end_trees_of_ended_hosts(const std::filesystem::path& dir);

// "Killed", "Segmentation fault": what the system calls a signal.
std::string signal_description(int signal);

// Whether the child was killed outright (SIGKILL), as the kernel ends the
// process it picks when memory runs out.
bool ended_by_kill_signal(const ExitStatus& status);

// Looks a program name up on `path_list` (":"-separated): a name with a "/" is
// used as a path; otherwise the first executable regular file found; nullopt
// when there is none.
std::optional<std::filesystem::path> find_program(const std::string& name, const std::string& path_list);

}  // namespace veska::platform
