#include "platform/process_tree.h"

#include <dirent.h>
#include <signal.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <map>
#include <mutex>
#include <string_view>

#include "platform/c_handle.h"

namespace veska::platform {

namespace {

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
  std::ifstream file("/proc/" + std::to_string(pid) + "/environ", std::ios::binary);
  std::string environment{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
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

std::string host_mark_prefix() { return std::to_string(::getpid()) + "."; }

}  // namespace

std::string new_tree_mark() {
  static std::atomic<std::uint64_t> serial = 0;
  return host_mark_prefix() + std::to_string(++serial);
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

std::set<pid_t> kill_trees(const std::set<pid_t>& roots) {
  // Stop first so that nobody forks or gets reparented while we look; repeat
  // until a pass finds no one new, then kill them all.
  std::set<pid_t> tree = roots;
  for (pid_t pid : roots) ::kill(pid, SIGSTOP);
  for (int pass = 0; pass < 8; ++pass) {
    const auto table = read_process_table();
    bool grew_in_pass = false;
    for (bool grew = true; grew;) {
      grew = false;
      for (const auto& [pid, entry] : table) {
        if (tree.count(entry.parent) != 0 && tree.insert(pid).second) {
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
  std::ifstream stat_file("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(stat_file, line)) return std::nullopt;
  // The command name is in parentheses and may itself hold ") ".
  const auto open_paren = line.find('(');
  const auto close_paren = line.rfind(')');
  if (open_paren == std::string::npos || close_paren == std::string::npos || close_paren + 4 > line.size()) {
    return std::nullopt;
  }
  // After ") " come the state letter, the parent's id and the group's id.
  char* rest = nullptr;
  long parent = std::strtol(line.c_str() + close_paren + 4, &rest, 10);
  long group = std::strtol(rest, nullptr, 10);
  return ProcessStat{.pid = pid,
                     .name = line.substr(open_paren + 1, close_paren - open_paren - 1),
                     .state = line[close_paren + 2],
                     .parent = static_cast<pid_t>(parent),
                     .group = static_cast<pid_t>(group)};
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
