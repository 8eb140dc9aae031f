#include "platform/files.h"

#include "platform/utf8.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <string_view>

#include "platform/descriptor.h"
#include "platform/os_error.h"

namespace veska::platform {
namespace {

// mkstemp puts six letters or digits after a temporary file's prefix.
constexpr std::size_t kTempRandomLength = 6;

bool is_temp_file_name(std::string_view name, std::span<const std::string> prefixes) {
  if (name.size() <= kTempRandomLength) return false;
  const auto random = name.substr(name.size() - kTempRandomLength);
  for (char c : random)
    if (!std::isalnum(static_cast<unsigned char>(c))) return false;
  const auto prefix = name.substr(0, name.size() - kTempRandomLength);
  return std::find(prefixes.begin(), prefixes.end(), prefix) != prefixes.end();
}

}  // namespace

namespace {

// Reads up to `max_bytes` (all of it when nothing) of the regular file at `path`.
Result<std::string> read_regular_file(const std::filesystem::path& path, std::optional<std::size_t> max_bytes) {
  // Opening a pipe (or a device) to read can wait for ever; without waiting,
  // whatever sits in a file's place is looked at first and refused unless it
  // is a file. On a file the flag changes nothing.
  Descriptor fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  if (!fd) return os_error(errno);
  struct stat info {};
  if (::fstat(fd.get(), &info) != 0) return os_error(errno);
  if (!S_ISREG(info.st_mode)) return make_error(path.string() + " is not a regular file");
  std::string content;
  char buffer[65536];
  while (!max_bytes || content.size() < *max_bytes) {
    const std::size_t want = max_bytes ? std::min(sizeof buffer, *max_bytes - content.size()) : sizeof buffer;
    ssize_t n = ::read(fd.get(), buffer, want);
    if (n < 0) {
      if (errno == EINTR) continue;
      return os_error(errno);
    }
    if (n == 0) break;
    content.append(buffer, static_cast<std::size_t>(n));
  }
  return content;
}

}  // namespace

Result<std::string> read_file(const std::filesystem::path& path) { return read_regular_file(path, std::nullopt); }

Result<std::string> read_file_start(const std::filesystem::path& path, std::size_t max_bytes) {
  return read_regular_file(path, max_bytes);
}

Result<std::string> read_text_file(const std::filesystem::path& path) {
  auto content = read_file(path);
  if (!content) return content;
  if (!is_valid_utf8(*content)) return make_error("stream did not contain valid UTF-8");
  return content;
}

Status write_file(const std::filesystem::path& path, std::string_view bytes) {
  const auto folder = path.has_parent_path() ? path.parent_path() : std::filesystem::path(".");
  std::string temp = (folder / (temp_file_prefix(path.filename().string()) + "XXXXXX")).string();
  // mkstemp creates the file with mode 0600.
  Descriptor fd(::mkostemp(temp.data(), O_CLOEXEC));
  if (!fd) return os_error(errno);
  auto fail = [&](int error_number) -> Status {
    ::unlink(temp.c_str());
    return os_error(error_number);
  };
  std::size_t written = 0;
  while (written < bytes.size()) {
    ssize_t n = ::write(fd.get(), bytes.data() + written, bytes.size() - written);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(errno);
    }
    written += static_cast<std::size_t>(n);
  }
  if (::fsync(fd.get()) != 0) return fail(errno);
  // Closed here rather than by the owner, so that the error of close counts.
  if (::close(fd.release()) != 0) return fail(errno);
  if (::rename(temp.c_str(), path.c_str()) != 0) return fail(errno);
  // Make the rename itself durable.
  Descriptor dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir) ::fsync(dir.get());
  return ok_status();
}

std::string temp_file_prefix(std::string_view name) { return "." + std::string(name) + ".tmp-"; }

void remove_stale_temp_files(const std::filesystem::path& dir, std::span<const std::string> prefixes,
                             std::chrono::seconds min_age) {
  std::error_code error;
  std::filesystem::directory_iterator it(dir, error);
  if (error) return;
  const auto now = std::chrono::system_clock::now();
  for (; it != std::filesystem::directory_iterator(); it.increment(error)) {
    if (error) return;
    if (!is_temp_file_name(it->path().filename().string(), prefixes)) continue;
    struct stat info;
    if (::lstat(it->path().c_str(), &info) != 0 || !S_ISREG(info.st_mode)) continue;
    const auto changed = std::chrono::system_clock::from_time_t(info.st_mtim.tv_sec);
    if (now - changed < min_age) continue;
    ::unlink(it->path().c_str());
  }
}

Status remove_file_if_exists(const std::filesystem::path& path) {
  if (::unlink(path.c_str()) != 0 && errno != ENOENT) return os_error(errno);
  return ok_status();
}

bool entry_exists(const std::filesystem::path& path) {
  struct stat info;
  return ::stat(path.c_str(), &info) == 0;
}

bool is_folder(const std::filesystem::path& path) {
  struct stat info;
  return ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

std::optional<std::uint64_t> entry_size_unless_folder_or_link(const std::filesystem::path& path) {
  struct stat info;
  if (::lstat(path.c_str(), &info) != 0) return std::nullopt;
  if (S_ISDIR(info.st_mode) || S_ISLNK(info.st_mode)) return std::nullopt;
  return static_cast<std::uint64_t>(info.st_size);
}

}  // namespace veska::platform
