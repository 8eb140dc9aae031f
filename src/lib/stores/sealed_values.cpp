/*
 * Reads the raw file up to kMaxStoreFileBytes and lets the platform's protection code look for
 * sealed text in it.
 */
#include "lib/stores/sealed_values.h"

#include "lib/stores/store_limits.h"
#include "platform/files.h"
#include "platform/protect.h"

namespace veska {

bool store_holds_sealed_values(const std::filesystem::path& dir, std::string_view name) {
  auto text = platform::read_file(dir / name, kMaxStoreFileBytes);
  return text && platform::holds_protected_text(*text);
}

}  // namespace veska
