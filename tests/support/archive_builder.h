#pragma once
// Builds zip, tar or mtree archives at test time, including hostile ones.
#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace veska::testing {

struct ArchiveItem {
  std::string path;
  std::string content;      // for files
  std::optional<mode_t> mode;  // 0644 for a file, 0755 for a folder unless given
  std::string symlink;      // makes the item a symbolic link to this target
  std::string hardlink;     // makes the item a hard link to this archive path
  bool directory = false;
  bool declared_file = false;  // with `symlink`: the entry says it is a plain file yet carries the target
};

// Mtree is a text listing of names, kinds, modes, sizes and link targets; it
// holds no data (a file unpacks as its size in zero bytes).
enum class ArchiveFormat { Zip, Tar, Mtree };

// Writes `items` as they stand (no path is cleaned) to `out`.
void write_archive(const std::filesystem::path& out, const std::vector<ArchiveItem>& items,
                   ArchiveFormat format = ArchiveFormat::Zip);

// Reads a whole file.
std::string read_file(const std::filesystem::path& path);

}  // namespace veska::testing
