/*
 * Physical memory from sysinfo: RAM units times unit size, or zero on failure.
 */
#include "platform/memory.h"

#include <sys/sysinfo.h>

namespace veska::platform {

std::uint64_t total_memory_bytes() {
  struct sysinfo info {};
  if (::sysinfo(&info) != 0) return 0;
  return static_cast<std::uint64_t>(info.totalram) * info.mem_unit;
}

}  // namespace veska::platform
