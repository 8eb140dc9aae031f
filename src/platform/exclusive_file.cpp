#include "platform/exclusive_file.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>

#include "platform/descriptor.h"
#include "platform/files.h"
#include "platform/os_error.h"

namespace veska::platform {

namespace {

Status write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t written = ::write(fd, bytes.data(), bytes.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      return os_error(errno);
    }
    bytes.remove_prefix(static_cast<std::size_t>(written));
  }
  return ok_status();
}

// A private temporary file beside `path` holding `bytes`, flushed to disk.
Result<std::string> write_temp_beside(const std::filesystem::path& path, std::string_view bytes) {
  std::string temp = (path.parent_path() / (temp_file_prefix(path.filename().string()) + "XXXXXX")).string();
  Descriptor fd(::mkostemp(temp.data(), O_CLOEXEC));
  if (!fd) return os_error(errno);
  Status status = ::fchmod(fd.get(), 0600) == 0 ? write_all(fd.get(), bytes) : os_error(errno);
  if (status && ::fsync(fd.get()) != 0) status = os_error(errno);
  fd.reset();
  if (!status) {
    ::unlink(temp.c_str());
    return std::move(status).take_error();
  }
  return temp;
}

}  // namespace

Result<CreateOutcome> create_file_exclusively(const std::filesystem::path& path, std::string_view bytes) {
  // link() never replaces an existing entry and is atomic.
  auto temp = write_temp_beside(path, bytes);
  if (!temp) return std::move(temp).take_error();
  const int linked = ::link(temp->c_str(), path.c_str());
  const int link_error = errno;
  ::unlink(temp->c_str());
  if (linked == 0) return CreateOutcome::Created;
  if (link_error == EEXIST) return CreateOutcome::AlreadyExists;
  return os_error(link_error);
}

Result<CreateOutcome> name_entry_exclusively(const std::filesystem::path& path, const std::filesystem::path& other) {
  // Without AT_SYMLINK_FOLLOW a link gets the second name itself.
  if (::linkat(AT_FDCWD, path.c_str(), AT_FDCWD, other.c_str(), 0) == 0) return CreateOutcome::Created;
  int error = errno;
  if (error == EPERM || error == EOPNOTSUPP || error == EMLINK) {
    // A file system without hard links (or a file with too many) moves it.
    if (::renameat2(AT_FDCWD, path.c_str(), AT_FDCWD, other.c_str(), RENAME_NOREPLACE) == 0) {
      return CreateOutcome::Created;
    }
    error = errno;
  }
  if (error == EEXIST) return CreateOutcome::AlreadyExists;
  return os_error(error);
}

}  // namespace veska::platform
