#pragma once
// The processes the host started, as /proc shows them. Every child carries a
// tree mark in its environment that its descendants inherit, so that one which
// left its tree (forked twice, started a session of its own) and came back to
// the host as an orphan is still known as part of it.
#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace veska::platform {

// The environment variable that holds the tree mark.
inline constexpr const char* kTreeMarkVariable = "VESKA_PROCESS_TREE";

// A mark no other tree carries: "<host pid>.<host start time>.<serial>", and
// once the host holds its data folder ".<pid namespace>.<folder device>.<folder
// inode>" after it. The start time tells the host apart from a later process
// given the same id; the namespace says where that id means the host; the
// folder, which run's leftovers a later run on it may end.
std::string new_tree_mark();

// From now on the marks name `dir`, the data folder this process holds.
// Called once its lock is held; a mark without a folder is never swept.
void mark_trees_with_folder(const std::filesystem::path& dir);

// Makes the host a child subreaper: descendants whose parent ends come back
// to the host instead of going to init. Once per process; later calls do nothing.
void adopt_orphaned_descendants();

// The host's own children that carry `mark` (all marks of this host when
// `mark` is empty), `except` left out.
std::set<pid_t> marked_children(const std::string& mark, pid_t except = -1);

// Stops every process of the trees rooted at `roots`, looks again until no
// one new turns up, then kills them all. Gives every process killed,
// the roots included. A process in `spared` is neither killed nor looked into.
std::set<pid_t> kill_trees(const std::set<pid_t>& roots, const std::set<pid_t>& spared = {});

// The host's children that belong to trees it started: those that carry one
// of its marks, and those in one of `groups` (the process groups of the trees,
// which tell an ended child apart once its mark can no longer be read).
// Groups that no process is in any more are dropped from `groups`: their ids
// may be given out again.
std::set<pid_t> tree_children(std::set<pid_t>& groups);

// One process as /proc/<pid>/stat describes it.
struct ProcessStat {
  pid_t pid = 0;
  std::string name;  // as the kernel keeps it: cut to 15 bytes
  char state = '?';  // 'Z' for a zombie
  pid_t parent = 0;
  pid_t group = 0;
  unsigned long long start_time = 0;  // in clock ticks after boot
};

// The process as /proc/<pid>/stat describes it, or nothing when it is gone or unreadable.
std::optional<ProcessStat> read_process_stat(pid_t pid);

// Every process /proc lists whose stat could be read.
std::vector<ProcessStat> read_process_stats();

// Whether a process with this id exists (a zombie counts).
bool process_exists(pid_t pid);

// Whether the process runs this process's own program (a Veska host).
bool runs_this_program(pid_t pid);

// The program the process runs: its executable's path, else its name; empty
// when it is gone.
std::string program_of(pid_t pid);

// What an earlier run on the data folder `dir` started and left behind:
// `roots`, this user's processes marked by a host on that folder, in this pid
// namespace, that no longer runs; and `spared`, whom their trees may hold but
// who are never touched: this process and its ancestors, other users'
// processes, and every running Veska host with all it runs.
struct LeftBehind {
  std::set<pid_t> roots;
  std::set<pid_t> spared;
};
LeftBehind trees_of_ended_hosts(const std::filesystem::path& dir);

}  // namespace veska::platform
