#include "platform/task_runner.h"

#include <exception>
#include <string>
#include <system_error>

#include "platform/log.h"

namespace veska::platform {

TaskRunner::TaskRunner(std::size_t max_workers) : max_workers_(max_workers == 0 ? 1 : max_workers) {}

TaskRunner::~TaskRunner() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  ready_.notify_all();
  for (auto& thread : threads_) thread.join();
}

void TaskRunner::post(std::function<void()> work) {
  std::lock_guard lock(mutex_);
  queue_.push_back(std::move(work));
  // An idle worker takes it; each queued piece beyond those idle may start one more.
  if (queue_.size() > idle_ && threads_.size() < max_workers_) {
    try {
      threads_.emplace_back([this] { run(); });
    } catch (const std::system_error&) {
      // The workers there are will take it in turn; with none, nothing would.
      if (threads_.empty()) {
        queue_.pop_back();
        throw;
      }
    }
  }
  ready_.notify_one();
}

std::size_t TaskRunner::workers() const {
  std::lock_guard lock(mutex_);
  return threads_.size();
}

std::size_t TaskRunner::idle_workers() const {
  std::lock_guard lock(mutex_);
  return idle_;
}

void TaskRunner::run() {
  std::unique_lock lock(mutex_);
  for (;;) {
    ++idle_;
    ready_.wait(lock, [this] { return !queue_.empty() || stopping_; });
    --idle_;
    if (queue_.empty()) return;  // stopping, with nothing left to do
    auto work = std::move(queue_.front());
    queue_.pop_front();
    lock.unlock();
    // A piece that throws ends itself only: escaping the worker, it would end the process.
    try {
      work();
    } catch (const std::exception& error) {
      log_line(std::string("a background task failed: ") + error.what());
    } catch (...) {
      log_line("a background task failed");
    }
    lock.lock();
  }
}

}  // namespace veska::platform
