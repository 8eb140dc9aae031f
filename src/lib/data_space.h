#pragma once
// Whether the data folder has room for what the app and its page keep there.
// The web view's storage takes a write it cannot put on disk without an
// error, and a start with no room loses the page's stored conversations, so
// the app neither starts nor lets the page think it keeps anything when the
// folder's disk is this close to full.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "platform/probes.h"

namespace veska {

inline constexpr std::uint64_t kDataSpaceMarginBytes = 64ull * 1024 * 1024;

struct DataSpace {
  // Asked of the folder itself; nothing when the system could not tell.
  std::optional<std::uint64_t> available_bytes;
  // Below the margin, or the host's latest write failed for want of space and
  // the disk has had nothing freed since. An unknown free space is not low.
  bool low = false;
};

DataSpace data_folder_space(const std::filesystem::path& dir, const platform::ProbeSystem& system);

// "12.5 MiB": a size as the messages give it.
std::string mebibytes_text(std::uint64_t bytes);

}  // namespace veska
