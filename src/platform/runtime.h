#pragma once
#include <chrono>
#include <cstdint>
#include <functional>

namespace veska::platform {

// Runs `work` on a worker thread of its own, detached: nothing waits for it
// or cancels it; it ends with its own work or with the process. For loops
// that last as long as the process. Commands run on task runners instead
// (task_runner.h).
void spawn_task(std::function<void()> work);

// Time source for loops, replaceable in tests so they need not wait.
class Clock {
 public:
  virtual ~Clock() = default;
  // Milliseconds since the Unix epoch.
  virtual std::int64_t now_ms() const = 0;
  virtual void sleep_for(std::chrono::milliseconds duration) = 0;
};

// The real clock.
Clock& system_clock();

}  // namespace veska::platform
