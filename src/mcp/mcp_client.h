#pragma once
// One live connection to an MCP server: its process, the pipes to it and the
// request ids. Destroying the client stops its server.
#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/result.h"
#include "mcp/mcp_config.h"
#include "platform/process.h"

namespace veska::mcp {

using Deadline = std::chrono::steady_clock::time_point;

inline Deadline deadline_after(std::chrono::milliseconds limit) { return std::chrono::steady_clock::now() + limit; }

// The text of a request that missed its deadline; callers replace it with
// one that names their limit.
inline constexpr const char* kTimedOutText = "no response from MCP server in time";

// "15s", "0.2s": a limit as the error texts give it.
std::string limit_text(std::chrono::milliseconds limit);

// The error text of a reply line longer than LineReader::kMaxLineBytes.
inline constexpr const char* kLineTooLongText = "MCP server sent a line longer than 64 MiB";

// Reads the server's standard output line by line through an 8192-byte buffer.
class LineReader {
 public:
  enum class Outcome { Line, End, Failed, TimedOut, Cancelled, TooLong };

  // A line may hold this much besides its LF: generous for any real reply,
  // and a bound on the memory that a server which never ends its line can take.
  static constexpr std::size_t kMaxLineBytes = 64 * 1024 * 1024;

  explicit LineReader(int fd) : fd_(fd), buffer_(kBufferSize) {}
  ~LineReader();
  LineReader(const LineReader&) = delete;
  LineReader& operator=(const LineReader&) = delete;

  // The next line with its LF (the last one may lack it) into `line`. Waits at
  // most until `deadline`, and returns Cancelled once `cancel_fd` is readable.
  // On Failed, `error` holds the system's errno. TooLong leaves the reader
  // inside that line, so nothing more can be read from it.
  Outcome read_line(std::string& line, Deadline deadline, int cancel_fd, int& error);

 private:
  static constexpr std::size_t kBufferSize = 8192;

  int fd_;
  std::vector<char> buffer_;
  std::size_t begin_ = 0;
  std::size_t end_ = 0;
  bool at_end_ = false;
};

class McpClient {
 public:
  // Takes ownership of both pipe ends. The server process is attached later,
  // once the handshake succeeded; a test's connection never holds one.
  McpClient(int stdin_fd, int stdout_fd);
  ~McpClient();
  McpClient(const McpClient&) = delete;
  McpClient& operator=(const McpClient&) = delete;

  void attach_child(platform::ChildProcess child);

  // Stops the server's whole process tree and reaps it; a request in progress
  // on another thread returns at once. Safe from any thread, more than once.
  void stop();

  // Reaps the server when it has ended by itself, so it does not linger as
  // a zombie while its connection stays pooled.
  void reap_if_exited();

  // Held for the whole of one request, so that at most one is outstanding.
  std::timed_mutex& request_mutex() { return request_mutex_; }

  // Set once a request missed its deadline: the connection is then unusable.
  bool timed_out() const { return timed_out_; }
  // Set once a reply line was too long to read: the rest of it is still on
  // the pipe, so the connection is unusable as well.
  bool cut_off() const { return cut_off_; }

  // The id of the next request (the first is 1).
  std::uint64_t take_next_id() { return ++next_id_; }
  std::uint64_t last_id() const { return next_id_; }

  // One message as a compact line. Failures give the system's error text.
  Status write_message(const nlohmann::json& message, Deadline deadline);
  LineReader::Outcome read_line(std::string& line, Deadline deadline, int& error);
  void mark_timed_out() { timed_out_ = true; }
  void mark_cut_off() { cut_off_ = true; }

 private:
  std::mutex child_mutex_;
  std::optional<platform::ChildProcess> child_;
  int stdin_fd_;
  LineReader stdout_;
  int cancel_fd_;  // an eventfd, written by stop()
  std::timed_mutex request_mutex_;
  std::uint64_t next_id_ = 0;
  std::atomic<bool> timed_out_ = false;
  std::atomic<bool> cut_off_ = false;
};

// Starts a connector's program without a shell: `command` looked up on the
// host's PATH, `env` laid over the host's environment, stdin and stdout piped,
// stderr piped when `capture_stderr` and discarded otherwise.
Result<platform::ChildProcess> spawn_server(const McpServerConfig& config, bool capture_stderr);

// Ends the server and everything it started, and reaps it. Never fails.
void kill_server(platform::ChildProcess& child);

}  // namespace veska::mcp
