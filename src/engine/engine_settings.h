#pragma once
#include <cstdint>

namespace veska {

struct AppState;

// `maxGpuPercent` of the contribution settings (its default when unset).
std::uint32_t load_max_gpu_percent(const AppState& state);

}  // namespace veska
