#include "platform/process.h"

#include "platform/descriptor.h"
#include "platform/environment.h"
#include "platform/os_error.h"
#include "platform/process_tree.h"
#include "platform/reaper.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <mutex>
#include <set>

namespace veska::platform {

namespace {

int decode_status(int status) {
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return -1;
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

// Owners for the spawn descriptors so every early return cleans up.
struct FileActions {
  posix_spawn_file_actions_t actions;
  FileActions() { posix_spawn_file_actions_init(&actions); }
  ~FileActions() { posix_spawn_file_actions_destroy(&actions); }
};

struct SpawnAttributes {
  posix_spawnattr_t attributes;
  SpawnAttributes() { posix_spawnattr_init(&attributes); }
  ~SpawnAttributes() { posix_spawnattr_destroy(&attributes); }
};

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

}  // namespace

ChildProcess::ChildProcess(pid_t pid, int stdin_fd, int stdout_fd, int stderr_fd, std::string tree_mark)
    : pid_(pid), stdin_fd_(stdin_fd), stdout_fd_(stdout_fd), stderr_fd_(stderr_fd), tree_mark_(std::move(tree_mark)) {}

ChildProcess::ChildProcess(ChildProcess&& other) noexcept
    : pid_(std::exchange(other.pid_, -1)),
      stdin_fd_(std::move(other.stdin_fd_)),
      stdout_fd_(std::move(other.stdout_fd_)),
      stderr_fd_(std::move(other.stderr_fd_)),
      tree_mark_(std::move(other.tree_mark_)),
      reaped_(std::exchange(other.reaped_, false)) {}

ChildProcess& ChildProcess::operator=(ChildProcess&& other) noexcept {
  if (this != &other) {
    this->~ChildProcess();
    pid_ = std::exchange(other.pid_, -1);
    stdin_fd_ = std::move(other.stdin_fd_);
    stdout_fd_ = std::move(other.stdout_fd_);
    stderr_fd_ = std::move(other.stderr_fd_);
    tree_mark_ = std::move(other.tree_mark_);
    reaped_ = std::exchange(other.reaped_, false);
  }
  return *this;
}

ChildProcess::~ChildProcess() {
  close_handles();
  if (pid_ > 0 && !reaped_ && !try_wait().has_value()) Reaper::instance().adopt(pid_);
  pid_ = -1;
}

int ChildProcess::take_stdin() { return stdin_fd_.release(); }
int ChildProcess::take_stdout() { return stdout_fd_.release(); }
int ChildProcess::take_stderr() { return stderr_fd_.release(); }

void ChildProcess::close_handles() {
  stdin_fd_.reset();
  stdout_fd_.reset();
  stderr_fd_.reset();
}

Status ChildProcess::kill_tree() {
  // Once reaped, the id may belong to someone else.
  if (pid_ <= 0 || reaped_) return ok_status();
  ::kill(-pid_, SIGSTOP);
  // Descendants that left the tree came back to the host; the mark they
  // inherited tells them apart from everyone else's.
  std::set<pid_t> roots = tree_mark_.empty() ? std::set<pid_t>{} : marked_children(tree_mark_, pid_);
  roots.insert(pid_);
  std::set<pid_t> killed = kill_trees(roots);
  int group_error = ::kill(-pid_, SIGKILL) == 0 ? 0 : errno;
  int own_error = ::kill(pid_, SIGKILL) == 0 ? 0 : errno;
  // Our owner reaps the child itself; the rest become the host's to reap.
  for (pid_t pid : killed) {
    if (pid != pid_) Reaper::instance().adopt_member(pid);
  }
  if (group_error != 0 && own_error != 0 && own_error != ESRCH) return os_error(own_error);
  return ok_status();
}

std::optional<int> ChildProcess::try_wait() {
  if (pid_ <= 0 || reaped_) return std::nullopt;
  int status = 0;
  pid_t result;
  do {
    result = ::waitpid(pid_, &status, WNOHANG);
  } while (result < 0 && errno == EINTR);
  if (result == pid_) {
    reaped_ = true;
    Reaper::instance().disown(pid_);
    return decode_status(status);
  }
  if (result < 0) {
    reaped_ = true;  // ECHILD: not ours to wait for any more
    Reaper::instance().disown(pid_);
    return -1;
  }
  return std::nullopt;
}

int ChildProcess::wait() {
  if (pid_ <= 0 || reaped_) return -1;
  int status = 0;
  pid_t result;
  do {
    result = ::waitpid(pid_, &status, 0);
  } while (result < 0 && errno == EINTR);
  reaped_ = true;
  Reaper::instance().disown(pid_);
  return result == pid_ ? decode_status(status) : -1;
}

Result<ChildProcess> spawn_process(const SpawnOptions& options) {
  ignore_sigpipe_once();
  // Every tree the host starts must end with it, including descendants that
  // fork away from their parents.
  adopt_orphaned_descendants();

  Pipe in, out, err;
  for (auto [wanted, pipe] : {std::pair{options.pipe_stdin, &in}, std::pair{options.pipe_stdout, &out},
                              std::pair{options.pipe_stderr, &err}}) {
    if (wanted) {
      if (int error = pipe->open(); error != 0) return os_error(error);
    }
  }

  FileActions files;
  auto* actions = &files.actions;
  if (options.pipe_stdin) {
    posix_spawn_file_actions_adddup2(actions, in.read_end.get(), STDIN_FILENO);
  } else {
    posix_spawn_file_actions_addopen(actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  }
  if (options.pipe_stdout) {
    posix_spawn_file_actions_adddup2(actions, out.write_end.get(), STDOUT_FILENO);
  } else {
    posix_spawn_file_actions_addopen(actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  }
  if (options.pipe_stderr) {
    posix_spawn_file_actions_adddup2(actions, err.write_end.get(), STDERR_FILENO);
  } else {
    posix_spawn_file_actions_addopen(actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  }
  if (options.working_dir) {
    posix_spawn_file_actions_addchdir_np(actions, options.working_dir->c_str());
  }

  SpawnAttributes attrs;
  auto* attributes = &attrs.attributes;
  // Own process group, so the tree can be killed as one; default signal
  // dispositions and an empty mask, since ignored signals survive exec.
  sigset_t defaults;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  sigset_t empty_mask;
  sigemptyset(&empty_mask);
  posix_spawnattr_setflags(attributes, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
  posix_spawnattr_setpgroup(attributes, 0);
  posix_spawnattr_setsigdefault(attributes, &defaults);
  posix_spawnattr_setsigmask(attributes, &empty_mask);

  std::string program = options.program.string();
  std::vector<std::string> arg_storage;
  arg_storage.reserve(options.args.size() + 1);
  arg_storage.push_back(program);
  for (const auto& arg : options.args) arg_storage.push_back(arg);
  std::vector<char*> argv;
  for (auto& arg : arg_storage) argv.push_back(arg.data());
  argv.push_back(nullptr);

  auto overlay = options.env_overlay;
  std::string tree_mark = new_tree_mark();
  std::erase_if(overlay, [](const auto& entry) { return entry.first == kTreeMarkVariable; });
  overlay.emplace_back(kTreeMarkVariable, tree_mark);
  std::vector<std::string> env_storage = build_environment(overlay);
  std::vector<char*> envp;
  for (auto& entry : env_storage) envp.push_back(entry.data());
  envp.push_back(nullptr);

  pid_t pid = -1;
  // A bare name that the caller could not resolve gets the usual lookup.
  bool is_path = program.find('/') != std::string::npos;
  {
    std::lock_guard starting(Reaper::instance().start_mutex());
    int error = is_path ? ::posix_spawn(&pid, program.c_str(), actions, attributes, argv.data(), envp.data())
                        : ::posix_spawnp(&pid, program.c_str(), actions, attributes, argv.data(), envp.data());
    if (error != 0) return os_error(error);
    Reaper::instance().own(pid);
  }

  // The child holds its own copies; keep only our ends.
  in.read_end.reset();
  out.write_end.reset();
  err.write_end.reset();
  return ChildProcess(pid, in.write_end.release(), out.read_end.release(), err.read_end.release(),
                      std::move(tree_mark));
}

void end_started_processes() {
  // The host is about to end: whoever inherits the dead reaps them.
  (void)kill_trees(marked_children(""));
}

std::optional<std::filesystem::path> find_program(const std::string& name, const std::string& path_list) {
  if (name.empty()) return std::nullopt;
  if (name.find('/') != std::string::npos) return std::filesystem::path(name);
  std::size_t start = 0;
  for (;;) {
    std::size_t end = path_list.find(':', start);
    std::string dir = path_list.substr(start, end == std::string::npos ? std::string::npos : end - start);
    // An empty entry means the current directory.
    std::string candidate = (dir.empty() ? std::string(".") : dir) + "/" + name;
    struct stat info {};
    if (::stat(candidate.c_str(), &info) == 0 && S_ISREG(info.st_mode) && ::access(candidate.c_str(), X_OK) == 0) {
      return std::filesystem::path(candidate);
    }
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return std::nullopt;
}

}  // namespace veska::platform
