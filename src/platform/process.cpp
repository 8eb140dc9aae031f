#include "platform/process.h"

#include "platform/descriptor.h"
#include "platform/environment.h"
#include "platform/os_error.h"
#include "platform/process_tree.h"
#include "platform/reaper.h"
#include "platform/task_runner.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <future>
#include <mutex>
#include <set>

namespace veska::platform {

namespace {

// The exit code, 128 + the signal, or -1 for a status nobody knows (-1).
int decode_status(int status) {
  if (status == -1) return -1;
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return -1;
}

ExitStatus exit_status_of(int status) {
  if (status != -1 && WIFEXITED(status)) return {.code = WEXITSTATUS(status), .signal = 0};
  if (status != -1 && WIFSIGNALED(status)) return {.code = -1, .signal = WTERMSIG(status)};
  return {};
}

// A dead child's pipe must give EPIPE to the writer rather than end the host.
void ignore_sigpipe_once() {
  static std::once_flag once;
  std::call_once(once, [] { ::signal(SIGPIPE, SIG_IGN); });
}

std::vector<std::string> build_environment(const std::vector<std::pair<std::string, std::string>>& overlay) {
  std::vector<std::string> entries;
  for (std::string& inherited : inherited_environment()) {
    std::string_view entry(inherited);
    auto name = entry.substr(0, entry.find('='));
    bool replaced = false;
    for (const auto& [key, value] : overlay) {
      if (key == name) {
        replaced = true;
        break;
      }
    }
    if (!replaced) entries.push_back(std::move(inherited));
  }
  for (const auto& [key, value] : overlay) entries.push_back(key + "=" + value);
  return entries;
}

std::vector<char*> pointers_to(std::vector<std::string>& texts) {
  std::vector<char*> pointers;
  pointers.reserve(texts.size() + 1);
  for (auto& text : texts) pointers.push_back(text.data());
  pointers.push_back(nullptr);
  return pointers;
}

// Where a program may be: the name itself when it holds a "/", otherwise the
// name in each folder of `path_list` (":"-separated) in turn, as execvp looks
// (an empty entry is the current folder). No name, no program.
std::vector<std::string> program_candidates(const std::string& name, const std::string& path_list) {
  if (name.empty()) return {};
  if (name.find('/') != std::string::npos) return {name};
  std::vector<std::string> candidates;
  std::size_t start = 0;
  for (;;) {
    const std::size_t end = path_list.find(':', start);
    const std::string dir = path_list.substr(start, end == std::string::npos ? std::string::npos : end - start);
    candidates.push_back((dir.empty() ? std::string(".") : dir) + "/" + name);
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return candidates;
}

struct Pipe {
  Descriptor read_end;
  Descriptor write_end;
  int open() {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return errno;
    read_end.reset(fds[0]);
    write_end.reset(fds[1]);
    return 0;
  }
};

// Everything the child needs between fork and exec, made beforehand: after a
// fork only async-signal-safe calls are allowed.
struct ChildPlan {
  pid_t host = -1;
  int stdio[3] = {-1, -1, -1};
  const char* working_dir = nullptr;
  std::vector<char*> candidates;  // null-terminated
  char** argv = nullptr;
  char** envp = nullptr;
  int error_fd = -1;
};

[[noreturn]] void report_and_exit(int error_fd, int error) {
  while (::write(error_fd, &error, sizeof error) < 0 && errno == EINTR) {
  }
  ::_exit(127);
}

// Runs in the child. Any failure goes back to the host through `error_fd`,
// which the exec closes when it succeeds.
[[noreturn]] void run_child(const ChildPlan& plan) noexcept {
  int error_fd = plan.error_fd;
  // Ignored signals survive exec: SIGPIPE is ignored in the host only.
  struct sigaction default_action {};
  default_action.sa_handler = SIG_DFL;
  ::sigaction(SIGPIPE, &default_action, nullptr);
  sigset_t empty_mask;
  ::sigemptyset(&empty_mask);
  ::sigprocmask(SIG_SETMASK, &empty_mask, nullptr);
  // Its own process group, so the tree can be killed as one.
  if (::setpgid(0, 0) != 0) report_and_exit(error_fd, errno);
  // It ends with the host, whatever ends the host. The signal follows the
  // thread that forked, which lives as long as the host does.
  if (::prctl(PR_SET_PDEATHSIG, SIGKILL, 0, 0, 0) != 0) report_and_exit(error_fd, errno);
  if (::getppid() != plan.host) ::_exit(127);  // the host ended before the signal was set
  // Moved above the standard streams first, so that none is overwritten
  // before it is copied into place.
  if (error_fd <= STDERR_FILENO) {
    const int moved = ::fcntl(error_fd, F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
    if (moved < 0) ::_exit(127);
    error_fd = moved;
  }
  int sources[3];
  for (int i = 0; i < 3; ++i) {
    sources[i] = ::fcntl(plan.stdio[i], F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
    if (sources[i] < 0) report_and_exit(error_fd, errno);
  }
  for (int i = 0; i < 3; ++i) {
    if (::dup2(sources[i], i) < 0) report_and_exit(error_fd, errno);
  }
  if (plan.working_dir != nullptr && ::chdir(plan.working_dir) != 0) report_and_exit(error_fd, errno);

  // As execvp: a folder where the name is missing is passed over; a file that
  // cannot be run is reported unless a later folder has one that can.
  int error = ENOENT;
  bool denied = false;
  for (char* const* candidate = plan.candidates.data(); *candidate != nullptr; ++candidate) {
    ::execve(*candidate, plan.argv, plan.envp);
    error = errno;
    if (error == EACCES) {
      denied = true;
    } else if (error != ENOENT && error != ENOTDIR && error != ESTALE && error != ENODEV && error != ETIMEDOUT) {
      report_and_exit(error_fd, error);
    }
  }
  report_and_exit(error_fd, denied ? EACCES : error);
}

// Runs `work` on the one thread that forks every child, and waits for it. A
// parent-death signal fires when the thread that forked ends, not the
// process: children started from a task's short-lived thread would otherwise
// die with the task. The runner is never destroyed, so its one worker lives
// as long as the host.
template <class Work>
auto on_spawner_thread(Work work) -> decltype(work()) {
  static TaskRunner* spawner = new TaskRunner(1);
  std::packaged_task<decltype(work())()> task(std::move(work));
  auto result = task.get_future();
  spawner->post([&task] { task(); });
  return result.get();
}

// Forks and execs (on the spawner's thread); the child's id, or the error that
// kept it from running its program.
Result<pid_t> fork_child(ChildPlan& plan, std::shared_ptr<ChildRecord>& record,
                         std::function<void(int)> on_exit) {
  Pipe report;
  if (int error = report.open(); error != 0) return os_error(error);
  plan.error_fd = report.write_end.get();
  plan.host = ::getpid();

  // Held until the child is registered, so that the search for orphans never
  // takes it for one.
  std::lock_guard starting(Reaper::instance().start_mutex());
  const pid_t pid = ::fork();
  if (pid < 0) return os_error(errno);
  if (pid == 0) run_child(plan);

  report.write_end.reset();
  int error = 0;
  ssize_t got;
  do {
    got = ::read(report.read_end.get(), &error, sizeof error);
  } while (got < 0 && errno == EINTR);
  if (got == static_cast<ssize_t>(sizeof error)) {
    // The child ends at once; it was never anyone's to wait for.
    while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
    }
    return os_error(error);
  }
  record = std::make_shared<ChildRecord>(pid, std::move(on_exit));
  Reaper::instance().own(record);
  return pid;
}

}  // namespace

ChildProcess::ChildProcess(std::shared_ptr<ChildRecord> record, int stdin_fd, int stdout_fd, int stderr_fd,
                           std::string tree_mark)
    : record_(std::move(record)),
      stdin_fd_(stdin_fd),
      stdout_fd_(stdout_fd),
      stderr_fd_(stderr_fd),
      tree_mark_(std::move(tree_mark)) {}

ChildProcess::ChildProcess(ChildProcess&& other) noexcept
    : record_(std::move(other.record_)),
      stdin_fd_(std::move(other.stdin_fd_)),
      stdout_fd_(std::move(other.stdout_fd_)),
      stderr_fd_(std::move(other.stderr_fd_)),
      tree_mark_(std::move(other.tree_mark_)) {}

ChildProcess& ChildProcess::operator=(ChildProcess&& other) noexcept {
  if (this != &other) {
    close_handles();
    record_ = std::move(other.record_);
    stdin_fd_ = std::move(other.stdin_fd_);
    stdout_fd_ = std::move(other.stdout_fd_);
    stderr_fd_ = std::move(other.stderr_fd_);
    tree_mark_ = std::move(other.tree_mark_);
  }
  return *this;
}

ChildProcess::~ChildProcess() { close_handles(); }

pid_t ChildProcess::pid() const { return record_ ? record_->pid : -1; }

int ChildProcess::take_stdin() { return stdin_fd_.release(); }
int ChildProcess::take_stdout() { return stdout_fd_.release(); }
int ChildProcess::take_stderr() { return stderr_fd_.release(); }

void ChildProcess::close_handles() {
  stdin_fd_.reset();
  stdout_fd_.reset();
  stderr_fd_.reset();
}

Status ChildProcess::kill_tree() {
  if (!record_) return ok_status();
  // Held throughout, so the child is not reaped meanwhile: once reaped, its
  // id and its group's may belong to someone else.
  std::lock_guard lock(record_->mutex);
  if (record_->reaped) return ok_status();
  const pid_t pid = record_->pid;
  ::kill(-pid, SIGSTOP);
  // Descendants that left the tree came back to the host; the mark they
  // inherited tells them apart from everyone else's.
  std::set<pid_t> roots = tree_mark_.empty() ? std::set<pid_t>{} : marked_children(tree_mark_, pid);
  roots.insert(pid);
  std::set<pid_t> killed = kill_trees(roots);
  int group_error = ::kill(-pid, SIGKILL) == 0 ? 0 : errno;
  int own_error = ::kill(pid, SIGKILL) == 0 ? 0 : errno;
  // The child itself is reaped through its record; the rest become the host's to reap.
  for (pid_t member : killed) {
    if (member != pid) Reaper::instance().adopt_member(member);
  }
  if (group_error != 0 && own_error != 0 && own_error != ESRCH) return os_error(own_error);
  return ok_status();
}

std::optional<ExitStatus> ChildProcess::ended() {
  if (!record_) return std::nullopt;
  std::lock_guard lock(record_->mutex);
  if (!record_->reap_if_ended_locked()) return std::nullopt;
  return exit_status_of(record_->wait_status);
}

std::optional<int> ChildProcess::try_wait() {
  if (!record_) return std::nullopt;
  std::lock_guard lock(record_->mutex);
  if (!record_->reap_if_ended_locked()) return std::nullopt;
  return decode_status(record_->wait_status);
}

int ChildProcess::wait() {
  if (!record_) return -1;
  // Waits for the end without reaping, so that reaping stays under the record's lock.
  siginfo_t info{};
  while (::waitid(P_PID, static_cast<id_t>(record_->pid), &info, WEXITED | WNOWAIT) < 0 && errno == EINTR) {
  }
  std::lock_guard lock(record_->mutex);
  if (!record_->reap_if_ended_locked()) return -1;
  return decode_status(record_->wait_status);
}

Result<ChildProcess> spawn_process(const SpawnOptions& options) {
  ignore_sigpipe_once();
  // Every tree the host starts must end with it, including descendants that
  // fork away from their parents.
  adopt_orphaned_descendants();

  Pipe in, out, err;
  for (auto [wanted, pipe] : {std::pair{options.pipe_stdin, &in}, std::pair{options.pipe_stdout, &out},
                              std::pair{options.pipe_stderr && !options.stderr_to_stdout, &err}}) {
    if (wanted) {
      if (int error = pipe->open(); error != 0) return os_error(error);
    }
  }
  Descriptor null_device(::open("/dev/null", O_RDWR | O_CLOEXEC));
  if (!null_device) return os_error(errno);

  ChildPlan plan;
  plan.stdio[STDIN_FILENO] = options.pipe_stdin ? in.read_end.get() : null_device.get();
  plan.stdio[STDOUT_FILENO] = options.pipe_stdout ? out.write_end.get() : null_device.get();
  if (options.stderr_to_stdout) {
    plan.stdio[STDERR_FILENO] = plan.stdio[STDOUT_FILENO];
  } else {
    plan.stdio[STDERR_FILENO] = options.pipe_stderr ? err.write_end.get() : null_device.get();
  }
  const std::string working_dir = options.working_dir ? options.working_dir->string() : std::string();
  if (options.working_dir) plan.working_dir = working_dir.c_str();

  const std::string program = options.program.string();
  std::vector<std::string> candidates = program_candidates(program, process_env("PATH").value_or("/bin:/usr/bin"));
  plan.candidates = pointers_to(candidates);
  std::vector<std::string> arguments;
  arguments.reserve(options.args.size() + 1);
  arguments.push_back(program);
  arguments.insert(arguments.end(), options.args.begin(), options.args.end());
  std::vector<char*> argv = pointers_to(arguments);
  plan.argv = argv.data();

  auto overlay = options.env_overlay;
  std::string tree_mark = new_tree_mark();
  std::erase_if(overlay, [](const auto& entry) { return entry.first == kTreeMarkVariable; });
  overlay.emplace_back(kTreeMarkVariable, tree_mark);
  std::vector<std::string> environment = build_environment(overlay);
  std::vector<char*> envp = pointers_to(environment);
  plan.envp = envp.data();

  std::function<void(int)> on_exit;
  if (options.on_exit) {
    on_exit = [callback = options.on_exit](int wait_status) { callback(exit_status_of(wait_status)); };
  }
  std::shared_ptr<ChildRecord> record;
  auto forked = on_spawner_thread([&] { return fork_child(plan, record, std::move(on_exit)); });
  if (!forked) return std::move(forked).take_error();

  // The child holds its own copies; keep only our ends.
  in.read_end.reset();
  out.write_end.reset();
  err.write_end.reset();
  return ChildProcess(std::move(record), in.write_end.release(), out.read_end.release(), err.read_end.release(),
                      std::move(tree_mark));
}

void end_started_processes() {
  // The host is about to end: whoever inherits the dead reaps them.
  (void)kill_trees(marked_children(""));
}

void end_trees_of_ended_hosts(const std::filesystem::path& dir) {
  mark_trees_with_folder(dir);
  const LeftBehind left = trees_of_ended_hosts(dir);
  (void)kill_trees(left.roots, left.spared);
}

bool ended_by_kill_signal(const ExitStatus& status) { return status.signal == SIGKILL; }

std::string signal_description(int signal) {
  const char* text = ::strsignal(signal);
  return text != nullptr ? text : "signal " + std::to_string(signal);
}

std::optional<std::filesystem::path> find_program(const std::string& name, const std::string& path_list) {
  if (name.find('/') != std::string::npos) return std::filesystem::path(name);
  for (const std::string& candidate : program_candidates(name, path_list)) {
    struct stat info {};
    if (::stat(candidate.c_str(), &info) == 0 && S_ISREG(info.st_mode) && ::access(candidate.c_str(), X_OK) == 0) {
      return std::filesystem::path(candidate);
    }
  }
  return std::nullopt;
}

}  // namespace veska::platform
