/*
 * Checks usable_processor_count and idle_share_of_usable_processors while the whole test process
 * is pinned to one CPU by OneProcessor, which restores the earlier affinity mask when it goes out
 * of scope.
 */
#include "platform/processors.h"

#include <gtest/gtest.h>
#include <sched.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

namespace veska::platform {
namespace {

// This process confined to one processor while it lives, as taskset does.
class OneProcessor {
 public:
  // Picks the lowest CPU in the current mask and pins the process to it alone.
  OneProcessor() {
    sched_getaffinity(0, sizeof before_, &before_);
    for (cpu_ = 0; cpu_ < CPU_SETSIZE && !CPU_ISSET(cpu_, &before_); ++cpu_) {
    }
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(cpu_, &one);
    sched_setaffinity(0, sizeof one, &one);
  }
  ~OneProcessor() { sched_setaffinity(0, sizeof before_, &before_); }
  OneProcessor(const OneProcessor&) = delete;
  OneProcessor& operator=(const OneProcessor&) = delete;

 private:
  cpu_set_t before_;
  int cpu_ = 0;
};

TEST(Processors, ConfinementNarrowsTheUsableProcessors) {
  const unsigned all = usable_processor_count();
  EXPECT_GE(all, 1u);
  OneProcessor confined;
  // Pinned to one CPU, the count must drop to exactly one.
  EXPECT_EQ(usable_processor_count(), 1u);
}

TEST(Processors, AProcessorKeptBusyByOtherWorkHasLittleIdleTime) {
  OneProcessor confined;
  // A child on the same processor that never rests.
  const pid_t spinner = fork();
  ASSERT_GE(spinner, 0);
  // The forked child inherits the one-CPU mask, so it keeps that same CPU busy throughout the 500
  // ms sample.
  if (spinner == 0) {
    for (;;) {
    }
  }
  const auto idle = idle_share_of_usable_processors(std::chrono::milliseconds(500));
  // Killed and reaped right after sampling, so the spinner never outlives the test.
  kill(spinner, SIGKILL);
  waitpid(spinner, nullptr, 0);
  ASSERT_TRUE(idle.has_value());
  EXPECT_GE(*idle, 0.0);
  EXPECT_LT(*idle, 0.25);
}

}  // namespace
}  // namespace veska::platform
