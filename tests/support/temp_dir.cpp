/*
 * Makes a uniquely named folder under the system temporary folder, writes and reads files in it,
 * and removes it with its contents on destruction; snapshot_files renders a tree as sorted text.
 */
#include "support/temp_dir.h"

#include <stdlib.h>

#include <algorithm>
#include <fstream>
#include <stdexcept>
#include <system_error>
#include <vector>

#include "support/files.h"

namespace veska::testing {

TempDir::TempDir() {
  std::string pattern = (std::filesystem::temp_directory_path() / "veska-test-XXXXXX").string();
  // mkdtemp replaces the trailing XXXXXX in the string's own buffer, so pattern then holds the
  // created path.
  if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
}

TempDir::~TempDir() {
  std::error_code ignored;
  // Make everything writable again first, so tests may leave read-only folders behind.
  for (auto it = std::filesystem::recursive_directory_iterator(path_, ignored);
       it != std::filesystem::recursive_directory_iterator(); it.increment(ignored)) {
    // Owner permissions are added before increment descends into the folder, so a folder without
    // owner read or execute can still be entered and emptied; symlinks are skipped so no change
    // follows them out of the tree.
    if (it->is_directory(ignored) && !it->is_symlink(ignored))
      std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all,
                                   std::filesystem::perm_options::add, ignored);
  }
  // The root is not an entry of the iteration, so it is made writable here.
  std::filesystem::permissions(path_, std::filesystem::perms::owner_all, std::filesystem::perm_options::add,
                               ignored);
  std::filesystem::remove_all(path_, ignored);
}

std::filesystem::path TempDir::write(const std::filesystem::path& relative, std::string_view content) const {
  const std::filesystem::path file = path_ / relative;
  std::filesystem::create_directories(file.parent_path());
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out.write(content.data(), static_cast<std::streamsize>(content.size()));
  if (!out) throw std::runtime_error("cannot write " + file.string());
  return file;
}

std::string TempDir::read(std::string_view name) const { return read_text(path_ / name); }

bool TempDir::exists(std::string_view name) const {
  std::error_code ignored;
  // symlink_status does not follow links, so a dangling link still counts as existing.
  return std::filesystem::exists(std::filesystem::symlink_status(path_ / name, ignored));
}

std::string snapshot_files(const std::filesystem::path& root) {
  std::vector<std::filesystem::path> files;
  std::error_code ignored;
  for (auto it = std::filesystem::recursive_directory_iterator(root, ignored);
       it != std::filesystem::recursive_directory_iterator(); it.increment(ignored)) {
    files.push_back(it->path());
  }
  std::sort(files.begin(), files.end());
  std::string snapshot;
  for (const auto& file : files) {
    // One line per entry, sorted by path: a folder as its relative path, a regular file as
    // path=content, e.g. "a/b.txt=hi".
    snapshot += std::filesystem::relative(file, root).string();
    if (std::filesystem::is_regular_file(file, ignored)) {
      snapshot += "=" + read_text(file);
    }
    snapshot += "\n";
  }
  return snapshot;
}

}  // namespace veska::testing
