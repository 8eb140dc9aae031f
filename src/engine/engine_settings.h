#pragma once
#include <cstdint>

namespace veska {

struct LocalEngine;

// `maxGpuPercent` of the contribution settings (its default when unset).
std::uint32_t load_max_gpu_percent(const LocalEngine& engine);

}  // namespace veska
