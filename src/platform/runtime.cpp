#include "platform/runtime.h"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

namespace veska::platform {

TaskHandle spawn_task(std::function<void()> work) {
  std::thread(std::move(work)).detach();
  return TaskHandle(std::make_shared<int>(0));
}

namespace {

// Grows a thread per job up to a cap; idle threads wait for the next job.
class BlockingPool {
 public:
  void submit(std::function<void()> work) {
    std::unique_lock lock(mutex_);
    jobs_.push_back(std::move(work));
    if (idle_ == 0 && threads_ < kMaxThreads) {
      ++threads_;
      std::thread([this] { run(); }).detach();
    } else {
      ready_.notify_one();
    }
  }

 private:
  static constexpr int kMaxThreads = 64;

  void run() {
    std::unique_lock lock(mutex_);
    for (;;) {
      ++idle_;
      ready_.wait(lock, [this] { return !jobs_.empty(); });
      --idle_;
      auto job = std::move(jobs_.front());
      jobs_.pop_front();
      lock.unlock();
      job();
      lock.lock();
    }
  }

  std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<std::function<void()>> jobs_;
  int threads_ = 0;
  int idle_ = 0;
};

// One thread, started with the first piece of work, that runs the pieces in
// the order they came.
class InTurn {
 public:
  void submit(std::function<void()> work) {
    std::lock_guard lock(mutex_);
    if (!started_) {
      std::thread([this] { run(); }).detach();
      started_ = true;
    }
    jobs_.push_back(std::move(work));
    ready_.notify_one();
  }

 private:
  void run() {
    std::unique_lock lock(mutex_);
    for (;;) {
      ready_.wait(lock, [this] { return !jobs_.empty(); });
      auto job = std::move(jobs_.front());
      jobs_.pop_front();
      lock.unlock();
      job();
      lock.lock();
    }
  }

  std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<std::function<void()>> jobs_;
  bool started_ = false;
};

class SystemClock final : public Clock {
 public:
  std::int64_t now_ms() const override {
    using namespace std::chrono;
    return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
  }
  void sleep_for(std::chrono::milliseconds duration) override { std::this_thread::sleep_for(duration); }
};

}  // namespace

void spawn_blocking(std::function<void()> work) {
  // Leaked on purpose: pool threads live as long as the process.
  static auto* pool = new BlockingPool();
  pool->submit(std::move(work));
}

void run_in_turn(std::function<void()> work) {
  // Leaked on purpose: its thread lives as long as the process.
  static auto* in_turn = new InTurn();
  in_turn->submit(std::move(work));
}

Clock& system_clock() {
  static SystemClock clock;
  return clock;
}

}  // namespace veska::platform
