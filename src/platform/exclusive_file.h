#pragma once
#include <filesystem>
#include <string>
#include <string_view>

#include "base/result.h"

namespace veska::platform {

enum class CreateOutcome { Created, AlreadyExists };

// Creates `path` (mode 0600) holding `bytes`, only when no entry of that name
// exists yet. The file appears complete or not at all, so of two callers that
// race for the same name exactly one creates it and the other learns that it
// exists.
Result<CreateOutcome> create_file_exclusively(const std::filesystem::path& path, std::string_view bytes);

// How the names of the temporary files that create_file_exclusively makes
// beside the file `name` begin: ".<name>."; six letters or digits follow.
std::string exclusive_temp_prefix(std::string_view name);

}  // namespace veska::platform
