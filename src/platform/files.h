#pragma once
// Whole-file reads and crash-safe whole-file writes. Error texts are the
// system's: "<strerror text> (os error <errno>)".
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"

namespace veska::platform {

// The whole file as bytes.
Result<std::string> read_file(const std::filesystem::path& path);

// The whole file, which must be valid UTF-8.
Result<std::string> read_text_file(const std::filesystem::path& path);

// Replaces the file with `bytes`: written to a temporary file in the same
// folder (mode 0600), flushed to disk, then renamed over the target, so a crash
// leaves either the old or the new content, never a torn file.
Status write_file(const std::filesystem::path& path, std::string_view bytes);

// Removes what interrupted writes of write_file left directly in `dir`: regular
// files named like its temporary files (".<name>.tmp-" and six letters or
// digits) that were last changed longer ago than `min_age`, so a write still
// running in another process keeps its file. Subfolders and every other name
// are left alone; failures are ignored.
void remove_stale_temp_files(const std::filesystem::path& dir, std::chrono::seconds min_age);

// Removes the file; a file that does not exist counts as removed.
Status remove_file_if_exists(const std::filesystem::path& path);

// Whether an entry of any kind (a folder too) exists at `path`; follows links.
bool entry_exists(const std::filesystem::path& path);

// Whether `path` is a folder; follows links.
bool is_folder(const std::filesystem::path& path);

// The size of the entry at `path` itself (a link is not followed), or nothing
// for a folder, a link, or an entry that is gone or cannot be read.
std::optional<std::uint64_t> entry_size_unless_folder_or_link(const std::filesystem::path& path);

}  // namespace veska::platform
