#pragma once
// A clock for loops under test: it stands still until slept on, and each sleep
// is noted and moves it on by exactly that long, so no test waits.
#include <chrono>
#include <cstdint>
#include <vector>

#include "platform/runtime.h"

namespace veska::testing {

class FakeClock final : public platform::Clock {
 public:
  explicit FakeClock(std::int64_t now_ms = 1'765'000'000'123) : now_(now_ms) {}

  std::int64_t now_ms() const override { return now_; }
  void sleep_for(std::chrono::milliseconds duration) override {
    sleeps.push_back(duration);
    now_ += duration.count();
  }

  // Every sleep asked for, in order.
  std::vector<std::chrono::milliseconds> sleeps;

 private:
  std::int64_t now_;
};

}  // namespace veska::testing
