#pragma once
// Child processes: started without a shell, each in its own process group,
// with close-on-exec pipes; a whole tree can be killed and every child is reaped.
// The first start makes the host a child subreaper, so that a descendant whose
// parent ends (a daemon that forked twice) comes back to it and still ends
// with its tree.
#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/result.h"
#include "platform/descriptor.h"

namespace veska::platform {

struct SpawnOptions {
  std::filesystem::path program;  // a path; see find_program for name lookup
  std::vector<std::string> args;  // without argv[0]
  // Set on top of the inherited environment.
  std::vector<std::pair<std::string, std::string>> env_overlay;
  std::optional<std::filesystem::path> working_dir;
  bool pipe_stdin = false;  // otherwise /dev/null
  bool pipe_stdout = false;
  bool pipe_stderr = false;
};

class ChildProcess {
 public:
  ChildProcess() = default;
  ChildProcess(pid_t pid, int stdin_fd, int stdout_fd, int stderr_fd, std::string tree_mark = {});
  ChildProcess(ChildProcess&& other) noexcept;
  ChildProcess& operator=(ChildProcess&& other) noexcept;
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;
  // Closes the pipes; does not kill. A child not yet reaped is handed to the
  // background reaper so it never stays a zombie.
  ~ChildProcess();

  pid_t pid() const { return pid_; }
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
  // Reaps without blocking; the exit status once the child has ended.
  std::optional<int> try_wait();
  // Blocks until the child has ended and reaps it.
  int wait();
  // Closes every pipe end still held.
  void close_handles();

 private:
  pid_t pid_ = -1;
  Descriptor stdin_fd_;
  Descriptor stdout_fd_;
  Descriptor stderr_fd_;
  std::string tree_mark_;  // in the environment of the child and its descendants
  bool reaped_ = false;
};

Result<ChildProcess> spawn_process(const SpawnOptions& options);

// For the host's exit: kills, without waiting, every process the host started
// that still runs, each with its whole tree, and every orphan of those trees
// that came back to the host, so that nothing the host started outlives it.
void end_started_processes();

// Looks a program name up on `path_list` (":"-separated): a name with a "/" is
// used as a path; otherwise the first executable regular file found; nullopt
// when there is none.
std::optional<std::filesystem::path> find_program(const std::string& name, const std::string& path_list);

}  // namespace veska::platform
