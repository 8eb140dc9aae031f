#include "engine/engine_settings.h"

#include <fstream>
#include <sstream>

#include "lib/app_state.h"
#include "lib/records/user_records.h"

namespace veska {

std::uint32_t load_max_gpu_percent(const AppState& state) {
  // A missing or unreadable settings file means the default settings.
  std::ifstream in(state.data_dir / "settings.json", std::ios::binary);
  if (!in) return ContributionSettings{}.maxGpuPercent;
  std::ostringstream text;
  text << in.rdbuf();
  auto settings = read_record_text<ContributionSettings>(text.str());
  return settings ? settings->maxGpuPercent : ContributionSettings{}.maxGpuPercent;
}

}  // namespace veska
