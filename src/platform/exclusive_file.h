#pragma once
#include <filesystem>
#include <string>
#include <string_view>

#include "base/result.h"

namespace veska::platform {

enum class CreateOutcome { Created, AlreadyExists };

// Creates `path` (mode 0600) holding `bytes`, only when no entry of that name
// exists yet. Its temporary file is named as write_file's (temp_file_prefix). The file appears complete or not at all, so of two callers that
// race for the same name exactly one creates it and the other learns that it
// exists.
Result<CreateOutcome> create_file_exclusively(const std::filesystem::path& path, std::string_view bytes);

// Gives the entry at `path` (a link itself, not what it points to) the name
// `other` in the same folder, only when no entry of that name exists yet. It
// stays at `path` too, as a second name of the same file; where the file
// system has no such names it is moved instead. An error when nothing is at
// `path`, with the system's number (ENOENT).
Result<CreateOutcome> name_entry_exclusively(const std::filesystem::path& path, const std::filesystem::path& other);

}  // namespace veska::platform
