#include "platform/output_log.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <ctime>
#include <string_view>

#include "platform/descriptor.h"
#include "platform/pipe_stream.h"
#include "platform/log.h"
#include "platform/os_error.h"
#include "platform/utf8.h"

namespace veska::platform {

std::shared_ptr<OutputLog> OutputLog::start(int fd, std::filesystem::path path, std::uint64_t max_bytes,
                                            const std::string& heading, TaskRunner& drains) {
  auto log = std::make_shared<OutputLog>(std::move(path), max_bytes);
  log->open_file();
  if (!heading.empty()) {
    char stamp[32] = "";
    const std::time_t now = std::time(nullptr);
    std::tm utc{};
    if (::gmtime_r(&now, &utc) != nullptr) std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S UTC ", &utc);
    const std::string line = stamp + heading + "\n";
    if (log->file_ >= 0 && log->file_bytes_ + line.size() > log->max_bytes_ && log->file_bytes_ > 0) log->rotate();
    if (log->file_ >= 0 && ::write(log->file_, line.data(), line.size()) > 0) log->file_bytes_ += line.size();
  }
  // The drain holds the log as long as it reads, whoever else lets go of it.
  platform::drain_pipe_on_worker(
      drains, fd, [log](std::string_view piece) { log->append(piece.data(), piece.size()); }, [log] { log->finish(); });
  return log;
}

void OutputLog::open_file() {
  // Opened as the stores are: a pipe or a device in the log's place must not
  // hold the start up (opening a pipe waits for a reader), nor take the output.
  file_ = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0600);
  const int open_error = errno;
  struct stat info {};
  std::string problem;
  if (file_ < 0) {
    // A pipe without a reader refuses a writer that will not wait.
    problem = open_error == ENXIO ? "it is not a regular file" : os_error_text(open_error);
  } else if (::fstat(file_, &info) != 0) {
    problem = os_error_text(errno);
  } else if (!S_ISREG(info.st_mode)) {
    problem = "it is not a regular file";
  } else {
    file_bytes_ = static_cast<std::uint64_t>(info.st_size);
    return;
  }
  close_descriptor(file_);
  file_ = -1;
  file_bytes_ = 0;
  if (!told_unusable_) {
    told_unusable_ = true;
    log_line("the log " + path_.string() + " cannot be used (" + problem +
             "); the program's output is kept in memory only");
  }
}

void OutputLog::rotate() {
  close_descriptor(file_);
  std::filesystem::path previous = path_;
  previous += ".1";
  // Should the rename fail, the file starts afresh all the same.
  if (::rename(path_.c_str(), previous.c_str()) != 0) ::unlink(path_.c_str());
  open_file();
}

void OutputLog::append(const char* data, std::size_t size) {
  {
    std::lock_guard lock(mutex_);
    tail_.append(data, size);
    if (tail_.size() > kTailBytes) tail_.erase(0, tail_.size() - kTailBytes);
  }
  while (size > 0 && file_ >= 0) {  // without a file (the folder cannot be written) the tail still serves
    // As much as fits, ending at a line's end where one does.
    const std::uint64_t room = file_bytes_ < max_bytes_ ? max_bytes_ - file_bytes_ : 0;
    std::size_t piece = size;
    if (piece > room) {
      const std::string_view fitting(data, static_cast<std::size_t>(room));
      const std::size_t line_end = fitting.rfind('\n');
      if (line_end != std::string_view::npos) {
        piece = line_end + 1;
      } else if (file_bytes_ > 0) {
        rotate();
        continue;
      } else {
        piece = std::max<std::size_t>(static_cast<std::size_t>(room), 1);  // a line longer than the whole file
      }
    }
    const ssize_t wrote = ::write(file_, data, piece);
    if (wrote < 0 && errno == EINTR) continue;
    if (wrote <= 0) return;  // a full disk loses log lines, never the server
    file_bytes_ += static_cast<std::uint64_t>(wrote);
    data += wrote;
    size -= static_cast<std::size_t>(wrote);
  }
}

void OutputLog::finish() {
  close_descriptor(file_);
  file_ = -1;
  std::lock_guard lock(mutex_);
  at_end_ = true;
  ended_.notify_all();
}

bool OutputLog::wait_for_end(std::chrono::milliseconds limit) {
  std::unique_lock lock(mutex_);
  return ended_.wait_for(lock, limit, [this] { return at_end_; });
}

std::vector<std::string> OutputLog::last_lines(std::size_t count, std::size_t max_chars) const {
  std::string tail;
  {
    std::lock_guard lock(mutex_);
    tail = tail_;
  }
  std::vector<std::string> lines;
  std::size_t end = tail.size();
  while (end > 0 && lines.size() < count) {
    const std::size_t newline = tail.rfind('\n', end - 1);
    const std::size_t start = newline == std::string::npos ? 0 : newline + 1;
    std::string line = tail.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.find_first_not_of(" \t") != std::string::npos) {
      if (line.size() > max_chars) line.resize(max_chars);
      lines.insert(lines.begin(), to_valid_utf8(line));
    }
    if (newline == std::string::npos) break;
    end = newline;
  }
  return lines;
}

}  // namespace veska::platform
