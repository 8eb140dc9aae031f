#pragma once
// Reaps every child the host starts as soon as it ends, whether or not its
// owner waits for it, the processes of killed trees, and orphans of the host's
// trees that came back to it (the host is a child subreaper) and ended on
// their own. The kernel says when a child ends: one thread waits for that
// without reaping, and another decides whose the ended child is, so that a
// child someone else waits for (the toolkit's own helpers) is never reaped.
// Nothing runs while no child ends. A child of someone else's that is not
// reaped for a while is left to them for good: while it waits, the kernel
// names it first, so the reaper looks for its own ended children every so
// often instead.
#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <vector>

namespace veska::platform {

// One child the host started, shared by its owner and the reaper. Whoever
// reaps it does so under `mutex`, so the owner never signals an id that was
// already given back to the system.
struct ChildRecord {
  ChildRecord(pid_t id, std::function<void(int wait_status)> ended) : pid(id), on_exit(std::move(ended)) {}

  const pid_t pid;
  std::mutex mutex;
  bool reaped = false;   // under mutex
  int wait_status = -1;  // as waitpid gives it, once reaped; -1 when unknown

  // Reaps the child if it has ended; true once it has been reaped. Call with
  // `mutex` held. The reaper learns of a child its owner reaped.
  bool reap_if_ended_locked();

  // Called once on the reaper's thread after the child was reaped.
  std::function<void(int wait_status)> on_exit;
};

class Reaper {
 public:
  static Reaper& instance();

  // Held while a child is started and registered with own(), so that the
  // search for orphans never takes a child just started for one.
  std::mutex& start_mutex() { return start_mutex_; }
  // A child the host started: reaped as soon as it ends.
  void own(std::shared_ptr<ChildRecord> child);
  // A process of a killed tree. It comes back to the host once its parent in
  // the tree has died too, so it may not be the host's child yet; it is waited
  // for until it is gone, or for a while when it never becomes ours.
  void adopt_member(pid_t pid);

 private:
  friend struct ChildRecord;

  Reaper() = default;
  void start_locked();
  // Blocks in the kernel until some child of the host has ended, hands it to
  // run(), and waits until run() has dealt with it.
  void watch();
  void run();
  // A child was reaped outside the reaper: its end is still to be reported.
  void poke();
  void reap_children(std::unique_lock<std::mutex>& lock);
  void reap_members_locked();
  void reap_orphans_locked();
  void sweep(std::unique_lock<std::mutex>& lock);
  // Reaps the ended child watch() found when it is one of the host's trees;
  // leaves it to whoever else waits for it otherwise.
  void settle_ended_locked();
  // Forgets the children left to others that are gone.
  void forget_claimed_locked();

  std::mutex start_mutex_;  // taken before mutex_
  std::mutex mutex_;        // never held while a ChildRecord's mutex is taken
  std::condition_variable wake_;     // run() waits on it
  std::condition_variable settled_;  // watch() waits on it
  std::map<pid_t, std::shared_ptr<ChildRecord>> children_;
  std::map<pid_t, std::chrono::steady_clock::time_point> members_;
  std::set<pid_t> orphans_;
  std::set<pid_t> groups_;  // the process groups of the trees the host started
  pid_t ended_ = 0;         // a child watch() found ended; 0 when none is pending
  std::optional<std::chrono::steady_clock::time_point> unclaimed_since_;  // of ended_, while nobody reaps it
  std::set<pid_t> left_;  // ended children of someone else's that nobody reaped for a while
  std::uint64_t started_children_ = 0;  // counts own(), so watch() learns there are children again
  bool poked_ = false;
  bool sweep_due_ = false;
  bool started_ = false;
};

}  // namespace veska::platform
