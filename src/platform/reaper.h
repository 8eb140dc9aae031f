#pragma once
// Reaps what no owner waits for: children dropped without a wait, the
// processes of killed trees, and orphans of the host's trees that came back
// to it (the host is a child subreaper) and ended on their own. One thread
// polls its lists, so that a child that someone else waits for (its owner's,
// or the toolkit's own helpers) is never reaped by mistake.
#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <set>

namespace veska::platform {

class Reaper {
 public:
  static Reaper& instance();

  // Held while a child is started and registered with own(), so that the
  // search for orphans never takes a child just started for one.
  std::mutex& start_mutex() { return start_mutex_; }
  // A child the host started; its owner reaps it and then disowns it.
  void own(pid_t pid);
  void disown(pid_t pid);
  // A child whose owner let go of it without waiting.
  void adopt(pid_t pid);
  // A process of a killed tree. It comes back to the host once its parent in
  // the tree has died too, so it may not be the host's child yet; it is waited
  // for until it is gone, or for a while when it never becomes ours.
  void adopt_member(pid_t pid);

 private:
  Reaper() = default;
  void start_locked();
  void run();
  void reap_listed_locked();
  void sweep(std::unique_lock<std::mutex>& lock);

  std::mutex start_mutex_;  // taken before mutex_
  std::mutex mutex_;
  std::condition_variable wake_;
  std::set<pid_t> owned_;
  std::set<pid_t> pending_;
  std::map<pid_t, std::chrono::steady_clock::time_point> members_;
  std::set<pid_t> orphans_;
  std::set<pid_t> groups_;  // the process groups of the trees the host started
  bool sweep_due_ = false;
  bool started_ = false;
};

}  // namespace veska::platform
