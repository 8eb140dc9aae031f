#include "platform/process_tree.h"

#include <dirent.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <map>
#include <mutex>
#include <sstream>
#include <string_view>
#include <vector>

#include "platform/c_handle.h"
#include "platform/files.h"
#include "platform/instance.h"

namespace veska::platform {

namespace {

// Bounds far above what each /proc file holds: an environment (for the tree
// mark), a status, a stat line, a command name.
constexpr std::size_t kEnvironmentBytes = std::size_t{4} << 20;
constexpr std::size_t kStatusBytes = 64 * 1024;
constexpr std::size_t kStatBytes = 4096;
constexpr std::size_t kCommBytes = 256;

// One of the process's /proc files; empty once the process is gone (the
// reaper may take it between the file's opening and its reading) or when the
// file cannot be read (another user's process).
std::string process_file(pid_t pid, const char* name, std::size_t max_bytes) {
  auto content = read_file_start("/proc/" + std::to_string(pid) + "/" + name, max_bytes);
  return content ? std::move(*content) : std::string();
}

struct ProcessEntry {
  pid_t parent = 0;
  pid_t group = 0;
};

// Parent and process group of each process.
std::map<pid_t, ProcessEntry> read_process_table() {
  std::map<pid_t, ProcessEntry> table;
  for (const ProcessStat& process : read_process_stats()) table[process.pid] = {process.parent, process.group};
  return table;
}

// The tree mark in a process's environment; empty when it has none or the
// environment cannot be read (another user's process, a zombie).
std::string tree_mark_of(pid_t pid) {
  const std::string environment = process_file(pid, "environ", kEnvironmentBytes);
  const std::string prefix = std::string(kTreeMarkVariable) + "=";
  std::size_t start = 0;
  while (start < environment.size()) {
    std::size_t end = environment.find('\0', start);
    if (end == std::string::npos) end = environment.size();
    std::string_view entry(environment.data() + start, end - start);
    if (entry.starts_with(prefix)) return std::string(entry.substr(prefix.size()));
    start = end + 1;
  }
  return {};
}

// This process's start time, read once.
unsigned long long own_start_time() {
  static const unsigned long long start = [] {
    auto self = read_process_stat(::getpid());
    return self ? self->start_time : 0ULL;
  }();
  return start;
}

std::string host_mark_prefix() { return std::to_string(::getpid()) + "." + std::to_string(own_start_time()) + "."; }

// The inode of a process's pid namespace ("self" for this one); nothing when
// it cannot be told.
std::optional<unsigned long long> pid_namespace_of(const std::string& process) {
  struct stat info {};
  if (::stat(("/proc/" + process + "/ns/pid").c_str(), &info) != 0) return std::nullopt;
  return static_cast<unsigned long long>(info.st_ino);
}

// "<device>.<inode>" of a folder: the same folder whatever path leads to it.
std::optional<std::string> folder_key(const std::filesystem::path& dir) {
  struct stat info {};
  if (::stat(dir.c_str(), &info) != 0) return std::nullopt;
  return std::to_string(static_cast<unsigned long long>(info.st_dev)) + "." +
         std::to_string(static_cast<unsigned long long>(info.st_ino));
}

std::mutex folder_mutex;
std::string folder_suffix;  // ".<pid namespace>.<folder key>" once a folder is held

// A mark as this version makes it once it holds a folder; anything else
// (another version's, a hand-made one) gives nothing.
struct ParsedMark {
  pid_t host = 0;
  unsigned long long host_start = 0;
  unsigned long long pid_namespace = 0;
  std::string folder;
};

std::optional<ParsedMark> parse_mark(std::string_view mark) {
  std::vector<unsigned long long> fields;
  std::size_t start = 0;
  for (;;) {
    const std::size_t end = std::min(mark.find('.', start), mark.size());
    const std::string_view text = mark.substr(start, end - start);
    if (text.empty() || text.size() > 20 || text.find_first_not_of("0123456789") != std::string_view::npos) {
      return std::nullopt;
    }
    fields.push_back(std::strtoull(std::string(text).c_str(), nullptr, 10));
    if (end == mark.size()) break;
    start = end + 1;
  }
  if (fields.size() != 6 || fields[0] == 0 || fields[0] > 0x7fffffff) return std::nullopt;
  return ParsedMark{.host = static_cast<pid_t>(fields[0]),
                    .host_start = fields[1],
                    .pid_namespace = fields[3],
                    .folder = std::to_string(fields[4]) + "." + std::to_string(fields[5])};
}

// Whether the process belongs to this user alone: its real and effective ids.
bool same_user(pid_t pid) {
  std::istringstream status(process_file(pid, "status", kStatusBytes));
  std::string line;
  while (std::getline(status, line)) {
    if (!line.starts_with("Uid:")) continue;
    std::istringstream ids(line.substr(4));
    unsigned long real = 0, effective = 0;
    if (!(ids >> real >> effective)) return false;
    return real == ::geteuid() && effective == ::geteuid();
  }
  return false;
}

}  // namespace

std::string new_tree_mark() {
  static std::atomic<std::uint64_t> serial = 0;
  std::string mark = host_mark_prefix() + std::to_string(++serial);
  std::lock_guard lock(folder_mutex);
  return mark + folder_suffix;
}

void mark_trees_with_folder(const std::filesystem::path& dir) {
  const auto pid_namespace = pid_namespace_of("self");
  const auto folder = folder_key(dir);
  std::lock_guard lock(folder_mutex);
  if (pid_namespace && folder) folder_suffix = "." + std::to_string(*pid_namespace) + "." + *folder;
}

void adopt_orphaned_descendants() {
  static std::once_flag once;
  std::call_once(once, [] { ::prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0); });
}

std::set<pid_t> marked_children(const std::string& mark, pid_t except) {
  const pid_t host = ::getpid();
  const std::string prefix = host_mark_prefix();
  std::set<pid_t> found;
  for (const auto& [pid, entry] : read_process_table()) {
    if (entry.parent != host || pid == except) continue;
    std::string own = tree_mark_of(pid);
    if (mark.empty() ? own.starts_with(prefix) : own == mark) found.insert(pid);
  }
  return found;
}

std::set<pid_t> kill_trees(const std::set<pid_t>& roots, const std::set<pid_t>& spared) {
  // Stop first so that nobody forks or gets reparented while we look; repeat
  // until a pass finds no one new, then kill them all.
  std::set<pid_t> tree;
  for (pid_t pid : roots) {
    if (spared.count(pid) == 0) tree.insert(pid);
  }
  for (pid_t pid : tree) ::kill(pid, SIGSTOP);
  for (int pass = 0; pass < 8; ++pass) {
    const auto table = read_process_table();
    bool grew_in_pass = false;
    for (bool grew = true; grew;) {
      grew = false;
      for (const auto& [pid, entry] : table) {
        if (tree.count(entry.parent) != 0 && spared.count(pid) == 0 && tree.insert(pid).second) {
          ::kill(pid, SIGSTOP);
          grew = grew_in_pass = true;
        }
      }
    }
    if (!grew_in_pass) break;
  }
  for (pid_t pid : tree) ::kill(pid, SIGKILL);
  return tree;
}

std::set<pid_t> tree_children(std::set<pid_t>& groups) {
  const pid_t host = ::getpid();
  const std::string prefix = host_mark_prefix();
  std::set<pid_t> found;
  std::set<pid_t> groups_in_use;
  for (const auto& [pid, entry] : read_process_table()) {
    groups_in_use.insert(entry.group);
    if (entry.parent != host) continue;
    if (groups.count(entry.group) != 0 || tree_mark_of(pid).starts_with(prefix)) found.insert(pid);
  }
  std::erase_if(groups, [&](pid_t group) { return groups_in_use.count(group) == 0; });
  return found;
}

bool process_exists(pid_t pid) { return ::kill(pid, 0) == 0 || errno == EPERM; }

std::optional<ProcessStat> read_process_stat(pid_t pid) {
  // The whole file: the name is there as the process chose it, line breaks and all.
  const std::string line = process_file(pid, "stat", kStatBytes);
  // The command name is in parentheses and may itself hold ") ": it ends at the last one.
  const auto open_paren = line.find('(');
  const auto close_paren = line.rfind(')');
  if (open_paren == std::string::npos || close_paren == std::string::npos || close_paren < open_paren ||
      close_paren + 4 > line.size()) {
    return std::nullopt;
  }
  // After ") " come the state letter, the parent's id and the group's id;
  // the start time is the 22nd field of the line, the 19th after the state.
  char* rest = nullptr;
  long parent = std::strtol(line.c_str() + close_paren + 4, &rest, 10);
  long group = std::strtol(rest, &rest, 10);
  for (int field = 6; field < 22 && rest != nullptr && *rest != '\0'; ++field) {
    char* next = nullptr;
    std::strtoull(rest, &next, 10);
    rest = next == rest ? nullptr : next;
  }
  const unsigned long long start_time = rest != nullptr ? std::strtoull(rest, nullptr, 10) : 0ULL;
  return ProcessStat{.pid = pid,
                     .name = line.substr(open_paren + 1, close_paren - open_paren - 1),
                     .state = line[close_paren + 2],
                     .parent = static_cast<pid_t>(parent),
                     .group = static_cast<pid_t>(group),
                     .start_time = start_time};
}

std::string program_of(pid_t pid) {
  std::error_code error;
  std::string program = std::filesystem::read_symlink("/proc/" + std::to_string(pid) + "/exe", error).string();
  if (program.empty()) {
    // The name may hold line breaks of its own; the kernel ends it with one more.
    program = process_file(pid, "comm", kCommBytes);
    if (program.ends_with('\n')) program.pop_back();
  }
  return program;
}

bool runs_this_program(pid_t pid) {
  struct stat own {};
  struct stat other {};
  const std::string exe = "/proc/" + std::to_string(pid) + "/exe";
  return ::stat("/proc/self/exe", &own) == 0 && ::stat(exe.c_str(), &other) == 0 &&
         own.st_dev == other.st_dev && own.st_ino == other.st_ino;
}

LeftBehind trees_of_ended_hosts(const std::filesystem::path& dir) {
  LeftBehind left;
  const auto folder = folder_key(dir);
  const auto own_namespace = pid_namespace_of("self");
  if (!folder || !own_namespace) return left;
  const auto processes = read_process_stats();
  std::map<pid_t, pid_t> parents;
  std::multimap<pid_t, pid_t> children;
  for (const ProcessStat& process : processes) {
    parents[process.pid] = process.parent;
    children.emplace(process.parent, process.pid);
  }
  // Never this process or one that leads to it, whatever they carry.
  for (pid_t pid = ::getpid(); pid > 0 && left.spared.insert(pid).second;) {
    auto parent = parents.find(pid);
    if (parent == parents.end()) break;
    pid = parent->second;
  }
  // Nor anyone else's process, nor a running host (whose environment may still
  // show a mark it was started with) with everything it runs: one of another
  // install, started from a file of its own, is known by the folder it holds.
  const std::set<pid_t> hosts = running_veska_hosts();
  for (const ProcessStat& process : processes) {
    if (left.spared.count(process.pid) != 0 ||
        (same_user(process.pid) && !runs_this_program(process.pid) && hosts.count(process.pid) == 0)) {
      continue;
    }
    std::vector<pid_t> pending{process.pid};
    while (!pending.empty()) {
      const pid_t pid = pending.back();
      pending.pop_back();
      left.spared.insert(pid);
      auto [first, last] = children.equal_range(pid);
      for (auto child = first; child != last; ++child) {
        if (left.spared.count(child->second) == 0) pending.push_back(child->second);
      }
    }
  }
  for (const ProcessStat& process : processes) {
    if (left.spared.count(process.pid) != 0 || process.state == 'Z') continue;
    const auto mark = parse_mark(tree_mark_of(process.pid));
    // A host's id means that host only in the namespace it was given in.
    if (!mark || mark->folder != *folder || mark->pid_namespace != *own_namespace) continue;
    const auto host = read_process_stat(mark->host);
    if (!host || host->start_time != mark->host_start) left.roots.insert(process.pid);
  }
  return left;
}

std::vector<ProcessStat> read_process_stats() {
  std::vector<ProcessStat> processes;
  Owned<DIR, ::closedir> proc(::opendir("/proc"));
  if (!proc) return processes;
  while (dirent* entry = ::readdir(proc.get())) {
    char* end = nullptr;
    long pid = std::strtol(entry->d_name, &end, 10);
    if (pid <= 0 || *end != '\0') continue;
    if (auto stat = read_process_stat(static_cast<pid_t>(pid))) processes.push_back(std::move(*stat));
  }
  return processes;
}

}  // namespace veska::platform
