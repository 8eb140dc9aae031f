#pragma once
// One live connection to an MCP server: its process, the pipes to it and the
// request ids. Destroying the client stops its server.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/result.h"
#include "mcp/mcp_config.h"
#include "platform/pipe_stream.h"
#include "platform/process.h"

namespace veska::mcp {

using Deadline = platform::Deadline;
// Reads the server's standard output line by line.
using LineReader = platform::LineReader;

inline Deadline deadline_after(std::chrono::milliseconds limit) { return std::chrono::steady_clock::now() + limit; }

// The text of a request that missed its deadline; callers replace it with
// one that names their limit.
inline constexpr const char* kTimedOutText = "no response from MCP server in time";

// "15s", "0.2s": a limit as the error texts give it.
std::string limit_text(std::chrono::milliseconds limit);

// The error text of a request given up (McpClient::abandon_request).
inline constexpr const char* kAbandonedText = "the call was stopped";

// The error text of a reply line longer than LineReader::kMaxLineBytes.
inline constexpr const char* kLineTooLongText = "MCP server sent a line longer than 64 MiB";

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

  // Gives up waiting for the reply to request `id`: its wait ends at once
  // with kAbandonedText, or as soon as it begins, and the server keeps
  // running. Safe from any thread.
  void abandon_request(std::uint64_t id);

  // Held for the whole of one request, so that at most one is outstanding.
  std::timed_mutex& request_mutex() { return request_mutex_; }

  // Whether the connection can take another request: its server still runs,
  // its output has not ended and no request left it broken.
  bool usable();

  // Set once a request missed its deadline: the connection is then unusable.
  bool timed_out() const { return timed_out_; }
  // Set once a reply line was too long to read (the rest of it is still on
  // the pipe), or a request line was cut short: the connection is unusable
  // as well.
  bool cut_off() const { return cut_off_; }

  // The id of the next request (the first is 1), and taking it.
  std::uint64_t upcoming_id() const { return next_id_ + 1; }
  std::uint64_t take_next_id() { return ++next_id_; }
  // Starts the wait of request `id`, which abandon_request may cut short.
  void begin_request(std::uint64_t id);
  // The text of a wait cut short: the server was stopped or the request given up.
  const char* cancelled_text();

  // One message as a compact line, whole even when another thread writes too.
  // Failures give the system's error text.
  Status write_message(const nlohmann::json& message, Deadline deadline);
  LineReader::Outcome read_line(std::string& line, Deadline deadline, int& error);
  void mark_timed_out() { timed_out_ = true; }
  void mark_cut_off() { cut_off_ = true; }

 private:
  std::mutex child_mutex_;
  std::optional<platform::ChildProcess> child_;
  platform::PipeWriter stdin_;
  LineReader stdout_;
  platform::CancelSignal cancel_;  // raised by stop()
  // The wait of the request in progress watches its own signal, raised by
  // abandon_request and by stop() (under request_signal_mutex_).
  std::mutex request_signal_mutex_;
  std::shared_ptr<platform::CancelSignal> request_cancel_;
  std::uint64_t request_id_ = 0;
  std::uint64_t abandoned_id_ = 0;
  bool stopped_ = false;
  std::timed_mutex write_mutex_;

  std::shared_ptr<platform::CancelSignal> request_signal();
  std::timed_mutex request_mutex_;
  std::uint64_t next_id_ = 0;
  std::atomic<bool> timed_out_ = false;
  std::atomic<bool> cut_off_ = false;
  std::atomic<bool> output_ended_ = false;
};

// Starts a connector's program without a shell: `command` looked up on
// `search_path` (the host's PATH), `env` laid over the host's environment,
// stdin and stdout piped, stderr piped when `capture_stderr` and discarded
// otherwise.
Result<platform::ChildProcess> spawn_server(const McpServerConfig& config, const std::string& search_path,
                                            bool capture_stderr);

// Ends the server and everything it started, and reaps it. Never fails.
void kill_server(platform::ChildProcess& child);

}  // namespace veska::mcp
