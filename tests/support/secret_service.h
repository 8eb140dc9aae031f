#pragma once
// A session bus of a test's own, and the fake Secret Service on it, for tests
// of the real executable. Each is stopped with its object, however it ends.
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "platform/process.h"

namespace veska::testing {

// A helper process whose first line on standard output is read at its start.
class Helper {
 public:
  explicit Helper(veska::platform::SpawnOptions options);
  ~Helper() { stop(); }
  Helper(const Helper&) = delete;
  Helper& operator=(const Helper&) = delete;

  const std::string& first_line_written() const { return first_line_; }
  void stop();

 private:
  std::optional<veska::platform::ChildProcess> child_;
  std::string first_line_;
};

// A session bus seen by nobody else; its first line is the bus address.
std::unique_ptr<Helper> start_private_bus(const std::filesystem::path& dir);

// The fake Secret Service (`program`, the test fixture) on `bus`, keeping its
// items in `items`. Started stalled, it takes every call and answers none,
// like a keyring waiting on its unlock prompt.
std::unique_ptr<Helper> start_secret_service(const std::filesystem::path& program, const std::string& bus,
                                             const std::filesystem::path& items, bool stalled = false);

}  // namespace veska::testing
