/*
 * Starts detached worker threads and supplies the real Clock: one function-local SystemClock built
 * on first use.
 */
#include "platform/runtime.h"

#include <thread>

namespace veska::platform {

void spawn_task(std::function<void()> work) { std::thread(std::move(work)).detach(); }

namespace {

class SystemClock final : public Clock {
 public:
  std::int64_t now_ms() const override {
    using namespace std::chrono;
    // Wall-clock time, so it can jump when the system clock is set.
    return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
  }
  void sleep_for(std::chrono::milliseconds duration) override { std::this_thread::sleep_for(duration); }
};

}  // namespace

Clock& system_clock() {
  static SystemClock clock;
  return clock;
}

}  // namespace veska::platform
