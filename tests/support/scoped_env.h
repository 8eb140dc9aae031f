#pragma once
// Environment variables for the programs a test starts (fake servers read
// their mode from them); the host itself is handed its configuration instead.
#include <optional>
#include <string>

namespace veska::testing {

// Sets (or, with nullopt, removes) an environment variable for the object's life.
class ScopedEnv {
 public:
  ScopedEnv(std::string name, std::optional<std::string> value);
  ~ScopedEnv();
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  std::string name_;
  std::optional<std::string> old_;
};

}  // namespace veska::testing
