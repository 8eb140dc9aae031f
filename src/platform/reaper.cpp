#include "platform/reaper.h"

#include <pthread.h>
#include <sys/wait.h>

#include <cerrno>
#include <thread>

#include "platform/process_tree.h"

namespace veska::platform {

namespace {

// Killed trees come back quickly, and are watched closely for that while.
constexpr auto kMemberPollPeriod = std::chrono::milliseconds(20);
constexpr auto kMemberPatience = std::chrono::seconds(10);
// How often an ended child that is not the host's is looked at while someone
// else (the toolkit's main loop) has still to reap it, and for how long
// closely: its owner may be held up for any time (a stalled main loop), and
// reaping it would take the status it waits for.
constexpr auto kUnclaimedPollPeriod = std::chrono::milliseconds(20);
constexpr auto kUnclaimedPatience = std::chrono::seconds(5);
// How often the host's own children are looked for while the kernel names an
// ended child left to someone else first.
constexpr auto kLeftPollPeriod = std::chrono::milliseconds(250);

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
  Reaper::instance().poke();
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
  ++started_children_;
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
    // Named, so that one can see in /proc that they sleep.
    std::thread([this] {
      ::pthread_setname_np(::pthread_self(), "veska-reaper");
      run();
    }).detach();
    std::thread([this] {
      ::pthread_setname_np(::pthread_self(), "veska-reap-wait");
      watch();
    }).detach();
  }
  wake_.notify_one();
  settled_.notify_one();
}

void Reaper::poke() {
  std::lock_guard lock(mutex_);
  poked_ = true;
  wake_.notify_one();
}

void Reaper::watch() {
  std::uint64_t seen_children = 0;
  for (;;) {
    {
      std::unique_lock lock(mutex_);
      seen_children = started_children_;
    }
    siginfo_t info{};
    if (::waitid(P_ALL, 0, &info, WEXITED | WNOWAIT) != 0) {
      if (errno == EINTR) continue;
      // No child at all: nothing can end before the host starts one.
      std::unique_lock lock(mutex_);
      settled_.wait(lock, [&] { return started_children_ != seen_children; });
      continue;
    }
    std::unique_lock lock(mutex_);
    forget_claimed_locked();
    if (left_.count(info.si_pid) != 0) {
      // The kernel hides who else ended behind it: look for them in a while.
      poked_ = sweep_due_ = true;
      wake_.notify_one();
      settled_.wait_for(lock, kLeftPollPeriod);
      continue;
    }
    ended_ = info.si_pid;
    wake_.notify_one();
    settled_.wait(lock, [&] { return ended_ == 0; });
  }
}

void Reaper::forget_claimed_locked() {
  std::erase_if(left_, [](pid_t pid) {
    siginfo_t info{};
    return ::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT | WNOHANG) != 0 || info.si_pid != pid;
  });
}

void Reaper::run() {
  std::unique_lock lock(mutex_);
  for (;;) {
    if (!members_.empty()) {
      wake_.wait_for(lock, kMemberPollPeriod);
    } else if (ended_ != 0) {
      // Not settled yet: someone else still has to reap it, or its owner holds it.
      wake_.wait_for(lock, kUnclaimedPollPeriod);
    } else {
      wake_.wait(lock, [&] { return poked_ || ended_ != 0 || !members_.empty(); });
    }
    poked_ = false;
    reap_children(lock);
    reap_members_locked();
    if (sweep_due_) sweep(lock);
    reap_orphans_locked();
    if (ended_ != 0) settle_ended_locked();
  }
}

void Reaper::settle_ended_locked() {
  const pid_t pid = ended_;
  siginfo_t info{};
  const bool still_ended = ::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT | WNOHANG) == 0 &&
                           info.si_pid == pid;
  bool done = !still_ended;
  if (still_ended && children_.count(pid) == 0) {
    // A zombie keeps its process group: that of a tree the host started, or not.
    const auto stat = read_process_stat(pid);
    const bool ours = (stat && groups_.count(stat->group) != 0) || orphans_.count(pid) != 0 ||
                      members_.count(pid) != 0;
    const auto now = std::chrono::steady_clock::now();
    if (!ours && !unclaimed_since_) unclaimed_since_ = now;
    if (ours) {
      ::waitpid(pid, nullptr, WNOHANG);
      orphans_.erase(pid);
      members_.erase(pid);
      // What it left behind came back to the host.
      sweep_due_ = true;
      done = true;
    } else if (now - *unclaimed_since_ >= kUnclaimedPatience) {
      // Whoever started it reaps it when they get to it; until then it stays a zombie.
      left_.insert(pid);
      done = true;
    }
  }
  if (done) {
    ended_ = 0;
    unclaimed_since_.reset();
    settled_.notify_one();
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
}

void Reaper::reap_orphans_locked() {
  for (auto it = orphans_.begin(); it != orphans_.end();) {
    it = reaped_or_gone(*it) ? orphans_.erase(it) : std::next(it);
  }
}

}  // namespace veska::platform
