#pragma once

namespace veska::platform {

// The processors this process may run on (its affinity mask, which taskset and
// a cgroup's cpuset narrow), at least 1.
unsigned usable_processor_count();

}  // namespace veska::platform
