#pragma once
#include <cstdint>

namespace veska {

struct EngineState;

// `maxGpuPercent` of the contribution settings (its default when unset).
std::uint32_t load_max_gpu_percent(const EngineState& state);

}  // namespace veska
