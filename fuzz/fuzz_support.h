#pragma once
// What the fuzz harnesses share: the input as text, the check that stops a run
// at a broken invariant, the reference for whole JSON text, and a stack that
// shows recursion past the JSON depth limit early.
#include <cstddef>
#include <cstdint>
#include <condition_variable>
#include <cstdio>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

#include <nlohmann/json.hpp>

#include "platform/stack_thread.h"

namespace veska::fuzz {

inline std::string_view text_of(const std::uint8_t* data, std::size_t size) {
  return {reinterpret_cast<const char*>(data), size};
}

// Ends the run when an invariant does not hold, so that libFuzzer keeps the input.
inline void require(bool holds, const char* invariant) {
  if (holds) return;
  std::fprintf(stderr, "invariant broken: %s\n", invariant);
  std::fflush(stderr);
  __builtin_trap();
}

// Whether `text` is one JSON value and nothing else. The library's reader takes
// a NUL byte for the end of its input, so a NUL is looked for apart.
inline bool is_whole_json(std::string_view text) {
  return text.find('\0') == std::string_view::npos && nlohmann::json::accept(std::string(text));
}

// The host refuses JSON nested deeper than 512 levels, so nothing it does may
// recurse much deeper than that. Harnesses run on a stack that holds those
// levels about three times over (measured with the sanitizers): recursion over
// a value the host should have refused then overflows it at one or two
// thousand levels, which inputs of the usual fuzzing sizes reach, rather than
// at the tens of thousands the window's 8 MiB stack would take.
inline constexpr std::size_t kStackBytes = 1024 * 1024;

// One thread with that stack runs each input's job in turn: a thread started
// for every input would cost more than most inputs do.
class BoundedStack {
 public:
  BoundedStack()
      : thread_([this] {
          require(platform::run_with_stack(kStackBytes, [this] { serve(); }).ok(), "the bounded stack's thread starts");
        }) {}

  void run(const std::function<void()>& job) {
    std::unique_lock lock(mutex_);
    job_ = &job;
    changed_.notify_all();
    changed_.wait(lock, [this] { return job_ == nullptr; });
  }

 private:
  [[noreturn]] void serve() {
    std::unique_lock lock(mutex_);
    for (;;) {
      changed_.wait(lock, [this] { return job_ != nullptr; });
      (*job_)();
      job_ = nullptr;
      changed_.notify_all();
    }
  }

  std::mutex mutex_;
  std::condition_variable changed_;
  const std::function<void()>* job_ = nullptr;
  std::thread thread_;
};

inline void on_bounded_stack(const std::function<void()>& job) {
  // Never destroyed: its thread waits for the next job until the process ends.
  static auto* const stack = new BoundedStack;
  stack->run(job);
}

}  // namespace veska::fuzz
