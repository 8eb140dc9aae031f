#pragma once
// Whole-file reads and crash-safe whole-file writes. Error texts are the
// system's: "<strerror text> (os error <errno>)".
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "base/result.h"

namespace veska::platform {

// The whole file as bytes. Never waits for a writer: anything but a regular
// file (a pipe, a device, a folder) is an error naming it, "<path> is not a
// regular file".
Result<std::string> read_file(const std::filesystem::path& path);

// At most the first `max_bytes` bytes of the file, read as read_file reads.
Result<std::string> read_file_start(const std::filesystem::path& path, std::size_t max_bytes);

// The whole file, which must be valid UTF-8.
Result<std::string> read_text_file(const std::filesystem::path& path);

// Replaces the file with `bytes`: written to a temporary file in the same
// folder (mode 0600), flushed to disk, then renamed over the target, so a crash
// leaves either the old or the new content, never a torn file.
Status write_file(const std::filesystem::path& path, std::string_view bytes);

// How the names of write_file's temporary files for the file `name` begin:
// ".<name>.tmp-"; six letters or digits follow.
std::string temp_file_prefix(std::string_view name);

// Removes what interrupted writes left directly in `dir`: regular files whose
// name is one of `prefixes` followed by six letters or digits (the shape of
// the temporary files of write_file and create_file_exclusively) and that were
// last changed longer ago than `min_age`, so a write still running in another
// process keeps its file. Subfolders and every other name are left alone, a
// file of the user's that merely looks alike included; failures are ignored.
void remove_stale_temp_files(const std::filesystem::path& dir, std::span<const std::string> prefixes,
                             std::chrono::seconds min_age);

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
