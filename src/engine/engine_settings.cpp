#include "engine/engine_settings.h"

#include <fstream>
#include <nlohmann/json.hpp>

#include "lib/app_state.h"

namespace veska {

std::uint32_t load_max_gpu_percent(const AppState& state) {
  std::ifstream in(state.data_dir / "settings.json");
  auto json = nlohmann::json::parse(in, nullptr, false);
  if (json.is_object() && json.contains("maxGpuPercent") && json["maxGpuPercent"].is_number_unsigned()) {
    return json["maxGpuPercent"].get<std::uint32_t>();
  }
  return 40;
}

}  // namespace veska
