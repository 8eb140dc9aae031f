#include "lib/data_space.h"

#include <cstdio>

#include "platform/files.h"

namespace veska {

DataSpace data_folder_space(const std::filesystem::path& dir, const platform::ProbeSystem& system) {
  const std::uint64_t available = platform::disk_free_bytes(dir, system);
  return {.available_bytes = available,
          .low = available < kDataSpaceMarginBytes || platform::last_write_ran_out_of_space()};
}

std::string mebibytes_text(std::uint64_t bytes) {
  char text[32];
  std::snprintf(text, sizeof text, "%.1f MiB", static_cast<double>(bytes) / (1024.0 * 1024.0));
  return text;
}

}  // namespace veska
