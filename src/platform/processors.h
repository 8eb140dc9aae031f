#pragma once
#include <chrono>
#include <optional>

namespace veska::platform {

// The processors this process may run on (its affinity mask, which taskset and
// a cgroup's cpuset narrow), at least 1.
unsigned usable_processor_count();

// The share of those processors' time that went unused over `window` (0 when
// other work kept them all busy, 1 when they were idle), from the kernel's
// counters; absent when they cannot be read. Waits for `window`.
std::optional<double> idle_share_of_usable_processors(std::chrono::milliseconds window);

}  // namespace veska::platform
