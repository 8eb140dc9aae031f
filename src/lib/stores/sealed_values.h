#pragma once
#include <filesystem>
#include <string_view>

namespace veska {

// Whether the store file `name` in `dir` holds a sealed value, so that reading
// it needs the store key. A file that is missing or cannot be read holds none.
bool store_holds_sealed_values(const std::filesystem::path& dir, std::string_view name);

}  // namespace veska
