#include "lib/stores/store_lock.h"

#include <functional>
#include <map>
#include <string>

namespace veska {

std::mutex& store_lock(std::string_view file_name) {
  // Never destroyed: a task may still be writing while the process ends.
  static auto* registry = new std::mutex;
  static auto* locks = new std::map<std::string, std::mutex, std::less<>>;
  std::lock_guard guard(*registry);
  auto found = locks->find(file_name);
  if (found == locks->end()) found = locks->try_emplace(std::string(file_name)).first;
  return found->second;
}

}  // namespace veska
