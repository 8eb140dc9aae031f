#pragma once
// How much the downloaded models take on disk, as usage reports it.
#include <cstdint>
#include <filesystem>

namespace veska {

// Total size of the files directly in `dir`/models; links and subfolders are skipped.
std::uint64_t models_dir_size(const std::filesystem::path& dir);

}  // namespace veska
