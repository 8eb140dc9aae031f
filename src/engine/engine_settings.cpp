#include "engine/engine_settings.h"

#include "engine/engine_state.h"
#include "lib/stores/stores.h"

namespace veska {

std::uint32_t load_max_gpu_percent(const EngineState& state) {
  // The settings store falls back to the defaults for a missing or unreadable file.
  return load_settings(state.data_dir).maxGpuPercent;
}

}  // namespace veska
