#include "lib/data_space.h"

#include <cstdio>

#include "platform/files.h"

namespace veska {

DataSpace data_folder_space(const std::filesystem::path& dir, const platform::ProbeSystem& system) {
  const std::optional<std::uint64_t> available = platform::folder_free_bytes(dir, system);
  const bool below_margin = available && *available < kDataSpaceMarginBytes;
  // A write that found no room counts until space has been freed, or until
  // a later write succeeds (which forgets it).
  const auto free_at_failure = platform::free_bytes_when_last_write_ran_out_of_space();
  const bool nothing_freed_since = free_at_failure && !(available && *available > *free_at_failure);
  return {.available_bytes = available, .low = below_margin || nothing_freed_since};
}

std::string mebibytes_text(std::uint64_t bytes) {
  char text[32];
  std::snprintf(text, sizeof text, "%.1f MiB", static_cast<double>(bytes) / (1024.0 * 1024.0));
  return text;
}

}  // namespace veska
