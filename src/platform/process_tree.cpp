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

// This process's start time, read once.
unsigned long long own_start_time() {
  static const unsigned long long start = [] {
    auto self = read_process_stat(::getpid());
    return self ? self->start_time : 0ULL;
  }();
  return start;
}

std::string host_mark_prefix() { return std::to_string(::getpid()) + "." + std::to_string(own_start_time()) + "."; }

// Whether the host that made `mark` still runs. Marks of earlier versions
// carry no start time ("<pid>.<serial>"); for them the id alone decides.
bool host_of_mark_runs(std::string_view mark) {
  const auto first_dot = mark.find('.');
  if (first_dot == std::string_view::npos) return true;  // not a mark we made
  char* end = nullptr;
  const std::string pid_text(mark.substr(0, first_dot));
  const long pid = std::strtol(pid_text.c_str(), &end, 10);
  if (pid <= 0 || *end != '\0') return true;
  const auto second_dot = mark.find('.', first_dot + 1);
  if (second_dot == std::string_view::npos) return process_exists(static_cast<pid_t>(pid));
  const std::string start_text(mark.substr(first_dot + 1, second_dot - first_dot - 1));
  const unsigned long long start = std::strtoull(start_text.c_str(), &end, 10);
  if (*end != '\0') return true;
  auto host = read_process_stat(static_cast<pid_t>(pid));
  return host.has_value() && host->start_time == start;
}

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

std::set<pid_t> trees_of_ended_hosts() {
  const auto processes = read_process_stats();
  std::map<pid_t, pid_t> parents;
  for (const ProcessStat& process : processes) parents[process.pid] = process.parent;
  // Never this process or one that leads to it, whatever they carry.
  std::set<pid_t> spared;
  for (pid_t pid = ::getpid(); pid > 0 && spared.insert(pid).second;) {
    auto parent = parents.find(pid);
    if (parent == parents.end()) break;
    pid = parent->second;
  }
  std::set<pid_t> found;
  for (const ProcessStat& process : processes) {
    if (spared.count(process.pid) != 0 || process.state == 'Z') continue;
    const std::string mark = tree_mark_of(process.pid);
    if (!mark.empty() && !host_of_mark_runs(mark)) found.insert(process.pid);
  }
  return found;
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
