#pragma once
// Running a check as a user whom file modes stop, when the tests run as root.
#include <filesystem>
#include <functional>

namespace veska::testing {

// Runs `work` as an ordinary user when the tests run as root, whom no mode
// stops: `dir` and everything in it is handed to that user (links themselves,
// not their targets) and `work` runs in a child that becomes them. True when
// `work` returned true.
bool as_ordinary_user(const std::filesystem::path& dir, const std::function<bool()>& work);

}  // namespace veska::testing
