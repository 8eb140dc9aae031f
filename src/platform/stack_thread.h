#pragma once
#include <cstddef>
#include <functional>

#include "base/result.h"

namespace veska::platform {

// Runs `job` on a thread of its own with a stack of `stack_bytes` and waits
// for it. The system's error text when the thread cannot be created.
Status run_with_stack(std::size_t stack_bytes, const std::function<void()>& job);

}  // namespace veska::platform
