#include "platform/runtime.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>

using namespace veska::platform;

TEST(Runtime, BlockingPoolRunsJobsConcurrently) {
  // Two jobs that each wait for the other can only finish if they overlap.
  std::mutex mutex;
  std::condition_variable cv;
  int arrived = 0;
  std::atomic<int> done = 0;
  for (int i = 0; i < 2; ++i) {
    spawn_blocking([&] {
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

TEST(Runtime, SpawnTaskRunsDetached) {
  std::mutex mutex;
  std::condition_variable cv;
  bool ran = false;
  auto handle = spawn_task([&] {
    std::lock_guard lock(mutex);
    ran = true;
    cv.notify_all();
  });
  handle.release();
  std::unique_lock lock(mutex);
  ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(10), [&] { return ran; }));
}
