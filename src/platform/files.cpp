#include "platform/files.h"

#include "platform/utf8.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <mutex>
#include <string_view>

#include "platform/descriptor.h"
#include "platform/os_error.h"
#include "platform/probes.h"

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

// What a read does at its bound: refuse a larger file, or give its start.
enum class AtBound { Refuse, Stop };

Result<std::string> read_regular_file(const std::filesystem::path& path, std::size_t max_bytes, AtBound at_bound) {
  // Opening a pipe (or a device) to read can wait for ever; without waiting,
  // whatever sits in a file's place is looked at first and refused unless it
  // is a file. On a file the flag changes nothing.
  Descriptor fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  if (!fd) return os_error(errno);
  struct stat info {};
  if (::fstat(fd.get(), &info) != 0) return os_error(errno);
  if (!S_ISREG(info.st_mode)) return make_error(path.string() + " is not a regular file");
  const auto too_large = [&] {
    return make_error(path.string() + " is larger than " + std::to_string(max_bytes) + " bytes");
  };
  if (at_bound == AtBound::Refuse && static_cast<std::uint64_t>(info.st_size) > max_bytes) return too_large();
  std::string content;
  char buffer[65536];
  for (;;) {
    const std::size_t room = max_bytes - content.size();
    if (room == 0 && at_bound == AtBound::Stop) break;
    // One byte past the bound tells a file that grew since it was measured.
    const std::size_t want = room >= sizeof buffer ? sizeof buffer : room + 1;
    ssize_t n = ::read(fd.get(), buffer, want);
    if (n < 0) {
      if (errno == EINTR) continue;
      return os_error(errno);
    }
    if (n == 0) break;
    if (static_cast<std::size_t>(n) > room) {
      if (at_bound == AtBound::Refuse) return too_large();
      content.append(buffer, room);
      break;
    }
    content.append(buffer, static_cast<std::size_t>(n));
  }
  return content;
}

}  // namespace

Result<std::string> read_file(const std::filesystem::path& path, std::size_t max_bytes) {
  return read_regular_file(path, max_bytes, AtBound::Refuse);
}

Result<std::string> read_file_start(const std::filesystem::path& path, std::size_t max_bytes) {
  return read_regular_file(path, max_bytes, AtBound::Stop);
}

Result<std::string> read_text_file(const std::filesystem::path& path, std::size_t max_bytes) {
  auto content = read_file(path, max_bytes);
  if (!content) return content;
  if (!is_valid_utf8(*content)) return make_error("stream did not contain valid UTF-8");
  return content;
}

namespace {

// When the latest write_file (any file, any thread) failed for want of
// space, the bytes then free on its disk.
std::mutex out_of_space_mutex;
std::optional<std::uint64_t> out_of_space;

Status write_file_through_temp(const std::filesystem::path& path, std::string_view bytes) {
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

}  // namespace

Status write_file(const std::filesystem::path& path, std::string_view bytes) {
  Status written = write_file_through_temp(path, bytes);
  std::optional<std::uint64_t> free_then;
  if (!written && (written.os_code() == ENOSPC || written.os_code() == EDQUOT)) {
    // Kept so that the disk's free space, once it has grown past this, tells
    // again whether there is room.
    free_then = folder_free_bytes(path.has_parent_path() ? path.parent_path() : std::filesystem::path(".")).value_or(0);
  }
  std::lock_guard lock(out_of_space_mutex);
  out_of_space = free_then;
  return written;
}

bool last_write_ran_out_of_space() { return free_bytes_when_last_write_ran_out_of_space().has_value(); }

std::optional<std::uint64_t> free_bytes_when_last_write_ran_out_of_space() {
  std::lock_guard lock(out_of_space_mutex);
  return out_of_space;
}

// The app's own mark keeps a user's ".settings.json.tmp-backup" or
// ".device.key.backup" from ever looking like one of these.
std::string temp_file_prefix(std::string_view name) { return "." + std::string(name) + ".veska-tmp-"; }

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

namespace {

// Gives every folder at and below `path` its owner's full rights; links and
// files are left as they are. Failures are left to the removal to report.
void make_folders_removable(const std::filesystem::path& path) {
  struct stat info;
  if (::lstat(path.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) return;
  if ((info.st_mode & S_IRWXU) != S_IRWXU) ::chmod(path.c_str(), (info.st_mode & 07777) | S_IRWXU);
  std::error_code error;
  for (std::filesystem::directory_iterator it(path, error); !error && it != std::filesystem::directory_iterator();
       it.increment(error)) {
    make_folders_removable(it->path());
  }
}

}  // namespace

Status remove_tree(const std::filesystem::path& path) {
  make_folders_removable(path);
  std::error_code error;
  std::filesystem::remove_all(path, error);
  if (error) return os_error(error.value());
  return ok_status();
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

std::optional<std::uint64_t> file_size_through_links(const std::filesystem::path& path) {
  struct stat info;
  if (::stat(path.c_str(), &info) != 0 || S_ISDIR(info.st_mode)) return std::nullopt;
  return static_cast<std::uint64_t>(info.st_size);
}

}  // namespace veska::platform
