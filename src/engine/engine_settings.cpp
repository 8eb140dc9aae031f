#include "engine/engine_settings.h"

#include "engine/local_engine.h"
#include "lib/stores/stores.h"

namespace veska {

std::uint32_t load_max_gpu_percent(const LocalEngine& engine) {
  // The settings store falls back to the defaults for a missing or unreadable file.
  return load_settings(engine.data_dir).maxGpuPercent;
}

}  // namespace veska
