/*
 * Checks that a callable handed to spawn_task runs, waiting up to ten seconds on a condition
 * variable that the task sets under the mutex.
 */
#include "platform/runtime.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>

using namespace veska::platform;

TEST(Runtime, SpawnTaskRunsDetached) {
  std::mutex mutex;
  std::condition_variable cv;
  bool ran = false;
  spawn_task([&] {
    std::lock_guard lock(mutex);
    ran = true;
    cv.notify_all();
  });
  std::unique_lock lock(mutex);
  ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(10), [&] { return ran; }));
}
