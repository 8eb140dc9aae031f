#pragma once
// A fresh folder under the system's temporary folder, removed with everything
// in it when the object goes away.
#include <filesystem>
#include <string>
#include <string_view>

namespace veska::testing {

class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(std::string_view name) const { return path_ / name; }

  // Writes `content` to the file at `relative` below the folder (created or
  // replaced), creating the folders on the way; gives its whole path.
  std::filesystem::path write(const std::filesystem::path& relative, std::string_view content) const;
  // The whole content of the file `name`; empty when it cannot be read.
  std::string read(std::string_view name) const;
  bool exists(std::string_view name) const;

 private:
  std::filesystem::path path_;
};

// Every regular file below `root` with its content, for before/after comparisons.
std::string snapshot_files(const std::filesystem::path& root);

}  // namespace veska::testing
