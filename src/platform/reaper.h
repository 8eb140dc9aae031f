#pragma once
// Reaps every child the host starts as soon as it ends, whether or not its
// owner waits for it, the processes of killed trees, and orphans of the host's
// trees that came back to it (the host is a child subreaper) and ended on
// their own. One thread polls its lists, so that a child someone else waits
// for (the toolkit's own helpers) is never reaped by mistake.
#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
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
  // `mutex` held.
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
  Reaper() = default;
  void start_locked();
  void run();
  void reap_children(std::unique_lock<std::mutex>& lock);
  void reap_members_locked();
  void sweep(std::unique_lock<std::mutex>& lock);

  std::mutex start_mutex_;  // taken before mutex_
  std::mutex mutex_;        // never held while a ChildRecord's mutex is taken
  std::condition_variable wake_;
  std::map<pid_t, std::shared_ptr<ChildRecord>> children_;
  std::map<pid_t, std::chrono::steady_clock::time_point> members_;
  std::set<pid_t> orphans_;
  std::set<pid_t> groups_;  // the process groups of the trees the host started
  bool sweep_due_ = false;
  bool started_ = false;
};

}  // namespace veska::platform
