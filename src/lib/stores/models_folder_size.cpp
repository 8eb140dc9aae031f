#include "lib/stores/models_folder_size.h"

#include <system_error>

#include "lib/stores/stores.h"
#include "platform/files.h"

namespace veska {

std::uint64_t models_dir_size(const std::filesystem::path& dir) {
  std::uint64_t total = 0;
  std::error_code error;
  std::filesystem::directory_iterator it(dir / store_files::kModels, error);
  if (error) return 0;
  for (; it != std::filesystem::directory_iterator(); it.increment(error)) {
    if (error) break;
    // Entries that vanished or cannot be read count for nothing.
    total += platform::entry_size_unless_folder_or_link(it->path()).value_or(0);
  }
  return total;
}

}  // namespace veska
