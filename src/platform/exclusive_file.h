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

}  // namespace veska::platform
