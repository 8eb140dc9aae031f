#pragma once
// A large file written front to back as it arrives (a download), and flushed
// to disk before anyone may rely on it. Finished stretches are handed to the
// disk while the rest still arrives and then dropped from the page cache, so
// the final flush is short and the file never fills memory.
#include <cstdint>
#include <filesystem>
#include <string_view>

#include "base/result.h"
#include "platform/descriptor.h"

namespace veska::platform {

class StreamedFile {
 public:
  // `mode`: the permission bits a created file gets.
  explicit StreamedFile(std::filesystem::path path, unsigned mode = 0644) : path_(std::move(path)), mode_(mode) {}
  StreamedFile(const StreamedFile&) = delete;
  StreamedFile& operator=(const StreamedFile&) = delete;

  // Creates the file, or empties it when it exists.
  Status open();
  bool is_open() const { return static_cast<bool>(fd_); }
  const std::filesystem::path& path() const { return path_; }

  // Appends all of `data`. A write that takes no bytes fails with
  // "failed to write whole buffer"; other failures give the system's text.
  Status write_all(std::string_view data);

  // Flushes the file's data to disk and closes it.
  Status finish();

 private:
  // Write-back starts for each whole stretch as soon as it has arrived.
  static constexpr std::uint64_t kStretchBytes = std::uint64_t{8} << 20;

  void write_back_finished_stretches();

  std::filesystem::path path_;
  unsigned mode_;
  Descriptor fd_;
  std::uint64_t size_ = 0;
  // [written_, started_) is being written back (at most two stretches);
  // below written_ is on disk and out of the cache.
  std::uint64_t started_ = 0;
  std::uint64_t written_ = 0;
};

}  // namespace veska::platform
