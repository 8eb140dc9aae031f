#pragma once
// Talking to a child over its pipes with a deadline: line-by-line reads, whole
// writes that never block past the deadline, and a signal that cuts both short
// from another thread.
#include <chrono>
#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/descriptor.h"
#include "platform/task_runner.h"

namespace veska::platform {

using Deadline = std::chrono::steady_clock::time_point;

// Raised once, from any thread; every wait watching it then ends at once.
class CancelSignal {
 public:
  CancelSignal();
  CancelSignal(const CancelSignal&) = delete;
  CancelSignal& operator=(const CancelSignal&) = delete;

  void raise();
  int fd() const { return fd_.get(); }  // readable once raised; -1 when none could be made

 private:
  Descriptor fd_;
};

// Reads a pipe line by line through an 8192-byte buffer.
class LineReader {
 public:
  enum class Outcome { Line, End, Failed, TimedOut, Cancelled, TooLong };

  // A line may hold this much besides its LF: generous for any real reply,
  // and a bound on the memory that a writer which never ends its line can take.
  static constexpr std::size_t kMaxLineBytes = 64 * 1024 * 1024;

  // Takes ownership of `fd`.
  explicit LineReader(int fd) : fd_(fd), buffer_(kBufferSize) {}
  LineReader(const LineReader&) = delete;
  LineReader& operator=(const LineReader&) = delete;

  // The next line with its LF (the last one may lack it) into `line`. Waits at
  // most until `deadline`, and returns Cancelled once `cancel` is raised.
  // On Failed, `error` holds the system's errno. TooLong leaves the reader
  // inside that line, so nothing more can be read from it.
  Outcome read_line(std::string& line, Deadline deadline, const CancelSignal& cancel, int& error);

 private:
  static constexpr std::size_t kBufferSize = 8192;

  Descriptor fd_;
  std::vector<char> buffer_;
  std::size_t begin_ = 0;
  std::size_t end_ = 0;
  bool at_end_ = false;
};

// Writes to a pipe without ever blocking past a deadline.
class PipeWriter {
 public:
  enum class Outcome { Written, Failed, TimedOut, Cancelled };

  // Takes ownership of `fd` and makes it non-blocking.
  explicit PipeWriter(int fd);
  PipeWriter(const PipeWriter&) = delete;
  PipeWriter& operator=(const PipeWriter&) = delete;

  // All of `bytes`. On Failed, `error` holds the system's errno.
  Outcome write_all(std::string_view bytes, Deadline deadline, const CancelSignal& cancel, int& error);

 private:
  Descriptor fd_;
};

// Reads `fd` to its end, handing each piece to `piece`, then closes it.
void drain_pipe(int fd, const std::function<void(std::string_view)>& piece);

// How many pipes are drained at once: the engine's output holds a worker for
// the engine's life, and a connector check's server its stderr for the check's
// (pooled connectors' servers write theirs to /dev/null, and their replies are
// read by the call that waits for them). Past this, a pipe waits for a worker,
// and a child that fills it waits too; no use of the app comes near.
inline constexpr std::size_t kPipeDrainWorkers = 64;

// The process's one pipe-draining task runner (of kPipeDrainWorkers workers),
// which lives as long as the process.
TaskRunner& pipe_drain_runner();

// drain_pipe on a worker of `drains`, then `end` on that worker; returns at once.
void drain_pipe_on_worker(TaskRunner& drains, int fd, std::function<void(std::string_view)> piece,
                          std::function<void()> end);

}  // namespace veska::platform
