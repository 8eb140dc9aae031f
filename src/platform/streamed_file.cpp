#include "platform/streamed_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "platform/os_error.h"

namespace veska::platform {

Status StreamedFile::open() {
  fd_.reset(::open(path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode_));
  if (!fd_) return os_error(errno);
  size_ = started_ = written_ = 0;
  return ok_status();
}

Status StreamedFile::write_all(std::string_view data) {
  while (!data.empty()) {
    ssize_t n = ::write(fd_.get(), data.data(), data.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return os_error(errno);
    if (n == 0) return make_error("failed to write whole buffer");
    data.remove_prefix(static_cast<size_t>(n));
    size_ += static_cast<std::uint64_t>(n);
  }
  write_back_finished_stretches();
  return ok_status();
}

// The calls only advise the kernel: a failure leaves the work to the final
// flush, so their results are not errors of the download.
void StreamedFile::write_back_finished_stretches() {
  while (size_ - started_ >= kStretchBytes) {
    ::sync_file_range(fd_.get(), static_cast<off_t>(started_), static_cast<off_t>(kStretchBytes), SYNC_FILE_RANGE_WRITE);
    started_ += kStretchBytes;
    // Two stretches stay in flight so the disk always has work queued; the
    // older one has had a stretch's time to land: wait for the rest of it,
    // then let its pages go.
    if (started_ - written_ > 2 * kStretchBytes) {
      ::sync_file_range(fd_.get(), static_cast<off_t>(written_), static_cast<off_t>(kStretchBytes),
                        SYNC_FILE_RANGE_WAIT_BEFORE | SYNC_FILE_RANGE_WRITE | SYNC_FILE_RANGE_WAIT_AFTER);
      ::posix_fadvise(fd_.get(), static_cast<off_t>(written_), static_cast<off_t>(kStretchBytes), POSIX_FADV_DONTNEED);
      written_ += kStretchBytes;
    }
  }
}

Status StreamedFile::finish() {
  int fd = fd_.release();
  if (::fdatasync(fd) != 0) {
    int error = errno;
    ::close(fd);
    return os_error(error);
  }
  // Everything is on disk now; the cache need not keep the tail either.
  ::posix_fadvise(fd, static_cast<off_t>(written_), 0, POSIX_FADV_DONTNEED);
  if (::close(fd) != 0) return os_error(errno);
  return ok_status();
}

}  // namespace veska::platform
