#pragma once
// What a child program writes, kept in a log file of its own: the file starts
// afresh whenever it would pass its size limit, the one before kept beside it
// as "<name>.1", so together they never hold more than twice the limit. The
// last lines stay at hand for an error text. Anything but a regular file in the
// log's place (a pipe, a device) is left alone: the output is then kept in
// memory only, which is said once on standard error.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/pipe_stream.h"

namespace veska::platform {

class OutputLog {
 public:
  // Copies from `fd` (taken over) into `path`, after the line `heading` with
  // the time in front, on a worker of `drains` (drain_pipe_on_worker) until
  // every process that holds the writing end has closed it.
  static std::shared_ptr<OutputLog> start(int fd, std::filesystem::path path, std::uint64_t max_bytes,
                                          const std::string& heading, TaskRunner& drains = pipe_drain_runner());

  // Waits, at most `limit`, until the writers closed their end; true when they did.
  bool wait_for_end(std::chrono::milliseconds limit);

  // The last `count` lines that hold more than blanks, as valid UTF-8, each
  // cut to `max_chars` bytes (a partial last line included).
  std::vector<std::string> last_lines(std::size_t count, std::size_t max_chars = 240) const;

  OutputLog(std::filesystem::path path, std::uint64_t max_bytes) : path_(std::move(path)), max_bytes_(max_bytes) {}
  OutputLog(const OutputLog&) = delete;
  OutputLog& operator=(const OutputLog&) = delete;

 private:
  void finish();
  void append(const char* data, std::size_t size);
  void open_file();
  void rotate();

  static constexpr std::size_t kTailBytes = 16 * 1024;

  const std::filesystem::path path_;
  const std::uint64_t max_bytes_;
  int file_ = -1;  // the draining worker's own
  bool told_unusable_ = false;  // a log that cannot be used is reported once
  std::uint64_t file_bytes_ = 0;

  mutable std::mutex mutex_;
  std::condition_variable ended_;
  bool at_end_ = false;  // under mutex_
  std::string tail_;     // under mutex_: the last bytes read
};

}  // namespace veska::platform
