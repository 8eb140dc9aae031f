#pragma once
// Reading what a test wrote or the code under test left behind.
#include <filesystem>
#include <string>

namespace veska::testing {

// The whole content of a file, byte for byte; empty when it cannot be read.
std::string read_text(const std::filesystem::path& path);

}  // namespace veska::testing
