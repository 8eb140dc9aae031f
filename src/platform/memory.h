#pragma once
#include <cstdint>

namespace veska::platform {

// The machine's installed physical memory in bytes, read afresh.
std::uint64_t total_memory_bytes();

}  // namespace veska::platform
