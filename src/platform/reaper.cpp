#include "platform/reaper.h"

#include <sys/wait.h>

#include <cerrno>
#include <thread>

#include "platform/process_tree.h"

namespace veska::platform {

namespace {

// Killed trees come back quickly; children may run for hours.
constexpr auto kMemberPollPeriod = std::chrono::milliseconds(20);
constexpr auto kChildPollPeriod = std::chrono::milliseconds(100);
// How often the host's children are searched for orphans of its trees.
constexpr auto kSweepPeriod = std::chrono::seconds(2);
constexpr auto kMemberPatience = std::chrono::seconds(10);

// Reaps `pid` if it has ended; true once it is no child of ours to wait for.
bool reaped_or_gone(pid_t pid) {
  pid_t result = ::waitpid(pid, nullptr, WNOHANG);
  return result == pid || (result < 0 && errno == ECHILD);
}

}  // namespace

bool ChildRecord::reap_if_ended_locked() {
  if (reaped) return true;
  int status = 0;
  pid_t result;
  do {
    result = ::waitpid(pid, &status, WNOHANG);
  } while (result < 0 && errno == EINTR);
  if (result == pid) {
    wait_status = status;
  } else if (result < 0) {
    wait_status = -1;  // ECHILD: someone else took it; its status is lost
  } else {
    return false;
  }
  reaped = true;
  return true;
}

Reaper& Reaper::instance() {
  static Reaper* reaper = new Reaper();  // never destroyed: its thread outlives statics
  return *reaper;
}

void Reaper::own(std::shared_ptr<ChildRecord> child) {
  std::lock_guard lock(mutex_);
  groups_.insert(child->pid);  // each child leads a process group of its own
  children_[child->pid] = std::move(child);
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
    if (!members_.empty()) {
      wake_.wait_for(lock, kMemberPollPeriod);
    } else if (!children_.empty()) {
      wake_.wait_until(lock, std::min(next_sweep, std::chrono::steady_clock::now() + kChildPollPeriod));
    } else if (!orphans_.empty() || !groups_.empty() || sweep_due_) {
      wake_.wait_until(lock, next_sweep);
    } else {
      wake_.wait(lock);
    }
    reap_children(lock);
    reap_members_locked();
    if (sweep_due_ || std::chrono::steady_clock::now() >= next_sweep) {
      sweep(lock);
      next_sweep = std::chrono::steady_clock::now() + kSweepPeriod;
    }
  }
}

void Reaper::reap_children(std::unique_lock<std::mutex>& lock) {
  // A child's own lock may be held for a while by an owner killing its tree;
  // the list stays free meanwhile.
  std::vector<std::shared_ptr<ChildRecord>> children;
  children.reserve(children_.size());
  for (const auto& [pid, child] : children_) children.push_back(child);
  lock.unlock();
  std::vector<std::shared_ptr<ChildRecord>> ended;
  for (auto& child : children) {
    std::lock_guard child_lock(child->mutex);
    if (child->reap_if_ended_locked()) ended.push_back(child);
  }
  for (auto& child : ended) {
    if (child->on_exit) child->on_exit(child->wait_status);
  }
  lock.lock();
  for (auto& child : ended) children_.erase(child->pid);
  // What an ended child left behind came back to the host.
  if (!ended.empty()) sweep_due_ = true;
}

void Reaper::reap_members_locked() {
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
    std::erase_if(groups_, [&](pid_t group) { return groups.count(group) == 0 && children_.count(group) == 0; });
    for (pid_t pid : ours) {
      if (children_.count(pid) == 0 && members_.count(pid) == 0) orphans_.insert(pid);
    }
  }
  for (auto it = orphans_.begin(); it != orphans_.end();) {
    it = reaped_or_gone(*it) ? orphans_.erase(it) : std::next(it);
  }
}

}  // namespace veska::platform
