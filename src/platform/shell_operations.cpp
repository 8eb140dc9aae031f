/*
 * Keeps the shell's operations in a map sorted by name and refuses a name given twice.
 */
#include "platform/shell_operations.h"

#include <stdexcept>

namespace veska::platform {

ShellOperations& ShellOperations::add(std::string name, ShellOperation operation) {
  // Copied first: once emplace has taken the moved name, it can no longer serve the error text.
  const std::string key = name;
  if (!operations_.emplace(std::move(name), std::move(operation)).second)
    throw std::logic_error("shell operation added twice: " + key);
  return *this;
}

ShellOperations& ShellOperations::add(ShellOperations other) {
  // Names are copied out of the other map. A duplicate throws midway, and the entries added before
  // it stay.
  for (auto& [name, operation] : other.operations_) add(name, std::move(operation));
  return *this;
}

const ShellOperation* ShellOperations::find(std::string_view name) const {
  auto it = operations_.find(name);
  return it == operations_.end() ? nullptr : &it->second;
}

std::vector<std::string> ShellOperations::names() const {
  std::vector<std::string> names;
  for (const auto& [name, operation] : operations_) names.push_back(name);
  return names;
}

}  // namespace veska::platform
