// The task runners commands run on: workers started as needed up to a bound
// and kept, pieces started in the order they came.
#include "platform/task_runner.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <set>
#include <stdexcept>
#include <thread>
#include <vector>

#include "support/gate.h"

using namespace veska::platform;
using veska::testing::Gate;

namespace {

// Counts pieces that have ended.
class Done {
 public:
  void note() {
    std::lock_guard lock(mutex_);
    ++count_;
    changed_.notify_all();
  }
  bool wait_for(int count) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, std::chrono::seconds(10), [&] { return count_ == count; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  int count_ = 0;
};

}  // namespace

TEST(TaskRunner, RunsPiecesSideBySide) {
  // Two pieces that each wait for the other can only finish if they overlap.
  TaskRunner runner(2);
  std::mutex mutex;
  std::condition_variable cv;
  int arrived = 0;
  std::atomic<int> done = 0;
  for (int i = 0; i < 2; ++i) {
    runner.post([&] {
      std::unique_lock lock(mutex);
      ++arrived;
      cv.notify_all();
      cv.wait_for(lock, std::chrono::seconds(10), [&] { return arrived == 2; });
      if (arrived == 2) ++done;
      cv.notify_all();
    });
  }
  std::unique_lock lock(mutex);
  ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(10), [&] { return done == 2; }));
}

TEST(TaskRunner, BusyWorkersNeverGrowPastTheBoundAndTheRestWait) {
  TaskRunner runner(3);
  Gate gate;
  for (int i = 0; i < 3; ++i) runner.post([&] { gate.pass(); });
  ASSERT_TRUE(gate.wait_for_waiting(3));
  // Every worker is held: the next pieces wait for one of them.
  std::mutex mutex;
  std::vector<int> order;
  Done done;
  for (int i = 0; i < 5; ++i) {
    runner.post([&, i] {
      std::lock_guard lock(mutex);
      order.push_back(i);
      done.note();
    });
  }
  EXPECT_EQ(runner.workers(), 3u);
  {
    std::lock_guard lock(mutex);
    EXPECT_TRUE(order.empty());
  }
  gate.open();
  ASSERT_TRUE(done.wait_for(5));
  EXPECT_EQ(runner.workers(), 3u);
  std::set<int> ran(order.begin(), order.end());
  EXPECT_EQ(ran.size(), 5u);
}

TEST(TaskRunner, OneWorkerRunsPiecesOneAtATimeInArrivalOrder) {
  TaskRunner runner(1);
  std::mutex mutex;
  std::vector<int> order;
  std::atomic<int> running = 0;
  std::atomic<int> most_at_once = 0;
  Done done;
  const std::thread::id caller = std::this_thread::get_id();
  std::atomic<bool> on_caller = false;
  constexpr int kPieces = 50;
  for (int i = 0; i < kPieces; ++i) {
    runner.post([&, i] {
      const int now = ++running;
      most_at_once = std::max(most_at_once.load(), now);
      if (std::this_thread::get_id() == caller) on_caller = true;
      std::this_thread::yield();
      {
        std::lock_guard lock(mutex);
        order.push_back(i);
      }
      --running;
      done.note();
    });
  }
  ASSERT_TRUE(done.wait_for(kPieces));
  EXPECT_EQ(most_at_once, 1);
  EXPECT_FALSE(on_caller);
  std::vector<int> expected(kPieces);
  for (int i = 0; i < kPieces; ++i) expected[i] = i;
  EXPECT_EQ(order, expected);
  EXPECT_EQ(runner.workers(), 1u);
}

TEST(TaskRunner, AWorkerThatIsFreeTakesTheNextPieceInsteadOfANewThread) {
  TaskRunner runner(8);
  Done done;
  for (int i = 1; i <= 20; ++i) {
    runner.post([&] { done.note(); });
    ASSERT_TRUE(done.wait_for(i));
    // The piece has ended, but its worker still has to go back to waiting.
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (runner.idle_workers() < runner.workers() && std::chrono::steady_clock::now() < give_up) {
      std::this_thread::yield();
    }
  }
  // Each piece ended, and its worker was free again, before the next came:
  // one worker served them all.
  EXPECT_LE(runner.workers(), 2u);
}

TEST(TaskRunner, EndingTheRunnerLetsPiecesHandedInFinish) {
  std::atomic<int> ran = 0;
  {
    TaskRunner runner(2);
    for (int i = 0; i < 10; ++i) runner.post([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        ++ran;
      });
  }
  EXPECT_EQ(ran, 10);
}

TEST(TaskRunner, APieceThatThrowsEndsAloneAndItsWorkerGoesOn) {
  TaskRunner runner(1);
  Done done;
  runner.post([] { throw std::runtime_error("a piece that fails"); });
  runner.post([] { throw 42; });
  runner.post([&] { done.note(); });
  EXPECT_TRUE(done.wait_for(1));
  EXPECT_EQ(runner.workers(), 1u);
}
