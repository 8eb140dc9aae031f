#include "platform/reaper.h"

#include <sys/wait.h>

#include <cerrno>
#include <thread>

#include "platform/process_tree.h"

namespace veska::platform {

namespace {

constexpr auto kPollPeriod = std::chrono::milliseconds(20);
// How often the host's children are searched for orphans of its trees.
constexpr auto kSweepPeriod = std::chrono::seconds(2);
constexpr auto kMemberPatience = std::chrono::seconds(10);

// Reaps `pid` if it has ended; true once it is no child of ours to wait for.
bool reaped_or_gone(pid_t pid) {
  pid_t result = ::waitpid(pid, nullptr, WNOHANG);
  return result == pid || (result < 0 && errno == ECHILD);
}

}  // namespace

Reaper& Reaper::instance() {
  static Reaper* reaper = new Reaper();  // never destroyed: its thread outlives statics
  return *reaper;
}

void Reaper::own(pid_t pid) {
  std::lock_guard lock(mutex_);
  owned_.insert(pid);
  groups_.insert(pid);  // each child leads a process group of its own
  start_locked();
}

void Reaper::disown(pid_t pid) {
  std::lock_guard lock(mutex_);
  owned_.erase(pid);
  // What the child left behind came back to the host when it ended.
  sweep_due_ = true;
  wake_.notify_one();
}

void Reaper::adopt(pid_t pid) {
  std::lock_guard lock(mutex_);
  pending_.insert(pid);
  start_locked();
}

void Reaper::adopt_member(pid_t pid) {
  std::lock_guard lock(mutex_);
  members_.try_emplace(pid, std::chrono::steady_clock::now() + kMemberPatience);
  start_locked();
}

void Reaper::start_locked() {
  if (!started_) {
    started_ = true;
    std::thread([this] { run(); }).detach();
  }
  wake_.notify_one();
}

void Reaper::run() {
  std::unique_lock lock(mutex_);
  auto next_sweep = std::chrono::steady_clock::now();
  for (;;) {
    if (!pending_.empty() || !members_.empty()) {
      wake_.wait_for(lock, kPollPeriod);
    } else if (!owned_.empty() || !orphans_.empty() || !groups_.empty() || sweep_due_) {
      wake_.wait_until(lock, next_sweep);
    } else {
      wake_.wait(lock);
    }
    reap_listed_locked();
    if (std::chrono::steady_clock::now() >= next_sweep) {
      sweep(lock);
      next_sweep = std::chrono::steady_clock::now() + kSweepPeriod;
    }
  }
}

void Reaper::reap_listed_locked() {
  for (auto it = pending_.begin(); it != pending_.end();) {
    if (reaped_or_gone(*it)) {
      owned_.erase(*it);
      it = pending_.erase(it);
    } else {
      ++it;
    }
  }
  const auto now = std::chrono::steady_clock::now();
  for (auto it = members_.begin(); it != members_.end();) {
    pid_t result = ::waitpid(it->first, nullptr, WNOHANG);
    bool elsewhere = result < 0 && errno == ECHILD;
    if (result == it->first || (elsewhere && (!process_exists(it->first) || now >= it->second))) {
      orphans_.erase(it->first);
      it = members_.erase(it);
    } else {
      ++it;
    }
  }
}

void Reaper::sweep(std::unique_lock<std::mutex>& lock) {
  sweep_due_ = false;
  lock.unlock();
  {
    std::lock_guard starting(start_mutex_);
    lock.lock();
    std::set<pid_t> groups = groups_;
    lock.unlock();
    std::set<pid_t> ours = tree_children(groups);
    lock.lock();
    // No child can start meanwhile, so the copy tells which groups are gone.
    std::erase_if(groups_, [&](pid_t group) { return groups.count(group) == 0 && owned_.count(group) == 0; });
    for (pid_t pid : ours) {
      if (owned_.count(pid) == 0 && pending_.count(pid) == 0 && members_.count(pid) == 0) orphans_.insert(pid);
    }
  }
  for (auto it = orphans_.begin(); it != orphans_.end();) {
    it = reaped_or_gone(*it) ? orphans_.erase(it) : std::next(it);
  }
}

}  // namespace veska::platform
