#pragma once
// Whole-file reads and crash-safe whole-file writes. Error texts are the
// system's: "<strerror text> (os error <errno>)".
#include <chrono>
#include <cstddef>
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
// regular file". A file of more than `max_bytes` is never loaded: it is an
// error naming it, "<path> is larger than <max_bytes> bytes".
Result<std::string> read_file(const std::filesystem::path& path, std::size_t max_bytes);

// At most the first `max_bytes` bytes of the file, read as read_file reads.
Result<std::string> read_file_start(const std::filesystem::path& path, std::size_t max_bytes);

// The whole file, which must be valid UTF-8.
Result<std::string> read_text_file(const std::filesystem::path& path, std::size_t max_bytes);

// Replaces the file with `bytes`: written to a temporary file in the same
// folder (mode 0600), flushed to disk, then renamed over the target, so a crash
// leaves either the old or the new content, never a torn file.
Status write_file(const std::filesystem::path& path, std::string_view bytes);
// Whether the latest write_file, of any file, failed for want of disk space.
bool last_write_ran_out_of_space();
// When it did: the bytes then available on the disk it wrote to (0 when that
// could not be asked); nothing when it did not.
std::optional<std::uint64_t> free_bytes_when_last_write_ran_out_of_space();

// How the names of the temporary files made for the file `name` (by
// write_file and create_file_exclusively) begin: ".<name>.veska-tmp-";
// mkstemp's six letters or digits follow.
std::string temp_file_prefix(std::string_view name);

// Removes what interrupted writes left directly in `dir`: regular files whose
// name is one of `prefixes` followed by six letters or digits (the shape of
// the temporary files of write_file and create_file_exclusively) and that were
// last changed longer ago than `min_age`, so a write still running in another
// process keeps its file. Subfolders and every other name are left alone, a
// file of the user's that merely looks alike included; failures are ignored.
void remove_stale_temp_files(const std::filesystem::path& dir, std::span<const std::string> prefixes,
                             std::chrono::seconds min_age);

// Removes `path` and everything below it, links not followed. Each folder is
// made writable by its owner first: one that came read-only (an unpacked
// archive's) would otherwise keep its content, and itself, for good. A path
// that does not exist counts as removed.
Status remove_tree(const std::filesystem::path& path);

// Removes the file; a file that does not exist counts as removed.
Status remove_file_if_exists(const std::filesystem::path& path);

// Whether an entry of any kind (a folder too) exists at `path`; follows links.
bool entry_exists(const std::filesystem::path& path);

// Whether `path` is a folder; follows links.
bool is_folder(const std::filesystem::path& path);

// The size of the entry at `path` itself (a link is not followed), or nothing
// for a folder, a link, or an entry that is gone or cannot be read.
std::optional<std::uint64_t> entry_size_unless_folder_or_link(const std::filesystem::path& path);

// The size of the file `path` leads to (links followed), or nothing for a
// folder or an entry that is gone or cannot be read.
std::optional<std::uint64_t> file_size_through_links(const std::filesystem::path& path);

}  // namespace veska::platform
