/*
 * Thin wrappers over the C environment: getenv copied into an owned string, unsetenv, and environ
 * copied entry by entry.
 */
#include "platform/environment.h"

#include <cstdlib>

extern char** environ;

namespace veska::platform {

std::optional<std::string> process_env(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

void unset_process_env(const char* name) { ::unsetenv(name); }

std::vector<std::string> inherited_environment() {
  std::vector<std::string> entries;
  // Stops on a null environ as well as on its terminating null entry.
  for (char** item = environ; item != nullptr && *item != nullptr; ++item) entries.emplace_back(*item);
  return entries;
}

}  // namespace veska::platform
