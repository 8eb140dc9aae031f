/*
 * Implements pipe input and output for child processes, bounded by deadlines. Reads and writes
 * share wait_ready, which polls the pipe alongside an optional eventfd cancel signal. unless_ready
 * then maps each outcome other than ready onto the calling class's own Outcome. LineReader keeps a
 * buffered window [begin_, end_) across calls, so bytes after a returned line are served by the
 * next call before any new read. Draining runs on one process-wide task runner: each drain reads
 * to end of file, closes the descriptor, then runs its end callback on the same worker.
 */
#include "platform/pipe_stream.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <optional>

#include "platform/task_runner.h"

namespace veska::platform {

namespace {

// Turns the deadline into poll's int timeout. A passed deadline gives 0, so poll returns at once.
// The value is capped at one day so a far deadline cannot overflow int; wait_ready then simply
// polls again.
int remaining_ms(Deadline deadline) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
  if (left.count() <= 0) return 0;
  // Round up so that a wait never ends just short of the deadline.
  return static_cast<int>(std::min<std::int64_t>(left.count() + 1, 24 * 3600 * 1000));
}

enum class Ready { Yes, TimedOut, Cancelled, Failed };

// Waits until `fd` is ready for `events` (or has hung up), the deadline
// passes, or `cancel_fd` is signalled.
Ready wait_ready(int fd, short events, Deadline deadline, int cancel_fd, int& error) {
  // A poll that ends with nothing ready loops until the deadline check below says it has passed.
  for (;;) {
    pollfd fds[2] = {{fd, events, 0}, {cancel_fd, POLLIN, 0}};
    // With no cancel descriptor (-1), only the pipe's entry is polled.
    int count = ::poll(fds, cancel_fd >= 0 ? 2 : 1, remaining_ms(deadline));
    if (count < 0) {
      if (errno == EINTR) continue;
      error = errno;
      return Ready::Failed;
    }
    // Cancellation is checked before readiness, so a raised signal wins even when data or room is
    // waiting.
    if (cancel_fd >= 0 && (fds[1].revents & POLLIN) != 0) return Ready::Cancelled;
    if (fds[0].revents != 0) return Ready::Yes;
    if (std::chrono::steady_clock::now() >= deadline) return Ready::TimedOut;
  }
}

// How a wait that did not end ready ends the read or write, in its own terms.
template <class Outcome>
std::optional<Outcome> unless_ready(Ready ready) {
  switch (ready) {
    case Ready::Yes:
      break;
    case Ready::TimedOut:
      return Outcome::TimedOut;
    case Ready::Cancelled:
      return Outcome::Cancelled;
    case Ready::Failed:
      return Outcome::Failed;
  }
  return std::nullopt;
}

}  // namespace

// A failed eventfd leaves fd_ at -1; raise then does nothing and waits watch only their pipe.
CancelSignal::CancelSignal() : fd_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

void CancelSignal::raise() {
  if (!fd_) return;
  std::uint64_t one = 1;
  // Adding to the eventfd counter makes it readable; the write's result is ignored.
  [[maybe_unused]] auto written = ::write(fd_.get(), &one, sizeof one);
}

LineReader::Outcome LineReader::read_line(std::string& line, Deadline deadline, const CancelSignal& cancel,
                                          int& error) {
  line.clear();
  for (;;) {
    // Buffered bytes are served first: up to and including the next LF, or all of them when none
    // is buffered. They are appended to what earlier passes gathered.
    if (begin_ < end_) {
      const char* start = buffer_.data() + begin_;
      const void* newline = std::memchr(start, '\n', end_ - begin_);
      std::size_t take = newline != nullptr ? static_cast<const char*>(newline) - start + 1 : end_ - begin_;
      line.append(start, take);
      begin_ += take;
      // The limit counts the line without its LF, so kMaxLineBytes bytes plus an LF pass, while
      // one byte more gives TooLong.
      if (line.size() - (newline != nullptr ? 1 : 0) > kMaxLineBytes) {
        line.clear();
        line.shrink_to_fit();
        return Outcome::TooLong;
      }
      if (newline != nullptr) return Outcome::Line;
    }
    // After end of file, a partial last line still comes back as Line; only an empty remainder
    // gives End.
    if (at_end_) return line.empty() ? Outcome::End : Outcome::Line;
    if (auto ended = unless_ready<Outcome>(wait_ready(fd_.get(), POLLIN, deadline, cancel.fd(), error))) return *ended;
    // Refills from the buffer's start. A zero-byte read marks end of file, and the next pass
    // returns.
    ssize_t count = ::read(fd_.get(), buffer_.data(), buffer_.size());
    if (count < 0) {
      if (errno == EINTR || errno == EAGAIN) continue;
      error = errno;
      return Outcome::Failed;
    }
    begin_ = 0;
    end_ = static_cast<std::size_t>(count);
    if (count == 0) at_end_ = true;
  }
}

PipeWriter::PipeWriter(int fd) : fd_(fd) {
  // Writes wait through poll, so a reader that stops reading cannot block us
  // past the deadline.
  if (fd_) ::fcntl(fd_.get(), F_SETFL, ::fcntl(fd_.get(), F_GETFL) | O_NONBLOCK);
}

PipeWriter::Outcome PipeWriter::write_all(std::string_view bytes, Deadline deadline, const CancelSignal& cancel,
                                          int& error) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    // Partial writes advance done and retry at once; only EAGAIN, a full pipe, waits for POLLOUT.
    ssize_t count = ::write(fd_.get(), bytes.data() + done, bytes.size() - done);
    if (count >= 0) {
      done += static_cast<std::size_t>(count);
      continue;
    }
    if (errno == EINTR) continue;
    if (errno != EAGAIN) {
      error = errno;
      return Outcome::Failed;
    }
    if (auto ended = unless_ready<Outcome>(wait_ready(fd_.get(), POLLOUT, deadline, cancel.fd(), error))) return *ended;
  }
  return Outcome::Written;
}

TaskRunner& pipe_drain_runner() {
  // Leaked on purpose: its workers live as long as the process.
  static auto* drains = new TaskRunner(kPipeDrainWorkers);
  return *drains;
}

void drain_pipe_on_worker(TaskRunner& drains, int fd, std::function<void(std::string_view)> piece,
                          std::function<void()> end) {
  // The callbacks are moved into the task, so the caller's copies need not outlive the call.
  drains.post([fd, piece = std::move(piece), end = std::move(end)] {
    drain_pipe(fd, piece);
    end();
  });
}

void drain_pipe(int fd, const std::function<void(std::string_view)>& piece) {
  char buffer[4096];
  for (;;) {
    // Blocking reads. Zero bytes (end of file) or any error other than EINTR ends the loop, and
    // the descriptor is closed either way.
    ssize_t count = ::read(fd, buffer, sizeof buffer);
    if (count > 0) {
      piece(std::string_view(buffer, static_cast<std::size_t>(count)));
    } else if (count < 0 && errno == EINTR) {
      continue;
    } else {
      break;
    }
  }
  close_descriptor(fd);
}

}  // namespace veska::platform
