/*
 * Checks one connector outside the pool: blank env values are filled from the stored mcp.json, the
 * server is spawned with standard error piped, and the handshake and tool listing share one
 * deadline before the server is killed. StderrTail receives that standard error on a pipe-drain
 * worker into a mutex-guarded buffer that keeps only its newest bytes; finish wakes wait_for_end
 * through a condition variable. On failure check_connector waits briefly for the drain, then
 * append_stderr_tail adds the last lines of the server's output to the error text.
 */
#include "mcp/connector_check.h"

#include "mcp/mcp_client.h"
#include "mcp/session.h"
#include "mcp/text.h"
#include "platform/files.h"
#include "platform/pipe_stream.h"
#include "platform/utf8.h"

namespace veska::mcp {

// Each callback captures the shared pointer by value, so the tail stays alive as long as those
// callbacks do, whatever the caller does with its copy.
std::shared_ptr<StderrTail> StderrTail::collect(int fd) {
  auto tail = std::make_shared<StderrTail>();
  platform::drain_pipe_on_worker(
      platform::pipe_drain_runner(), fd, [tail](std::string_view piece) { tail->append(piece); }, [tail] { tail->finish(); });
  return tail;
}

void StderrTail::append(std::string_view bytes) {
  std::lock_guard lock(mutex_);
  tail_.append(bytes);
  // Trims from the front so the newest bytes stay: 16,384 bytes held plus a 100-byte piece erases
  // the first 100 and sets cut_.
  if (tail_.size() > kMaxBytes) {
    tail_.erase(0, tail_.size() - kMaxBytes);
    cut_ = true;
  }
}

void StderrTail::finish() {
  std::lock_guard lock(mutex_);
  done_ = true;
  ended_.notify_all();
}

void StderrTail::wait_for_end(std::chrono::milliseconds limit) {
  std::unique_lock lock(mutex_);
  // The predicate covers a finish that came before this wait and spurious wakeups; otherwise the
  // wait ends when `limit` passes.
  ended_.wait_for(lock, limit, [this] { return done_; });
}

std::string StderrTail::text() {
  std::string copy;
  bool cut;
  {
    std::lock_guard lock(mutex_);
    copy = tail_;
    cut = cut_;
  }
  // A cut may have split a character at the front.
  if (cut) {
    std::size_t start = 0;
    while (start < copy.size() && start < 3 && (static_cast<unsigned char>(copy[start]) & 0xC0) == 0x80) ++start;
    copy.erase(0, start);
  }
  // Text still not valid UTF-8, such as binary output, gives nothing rather than a partial string.
  return platform::is_valid_utf8(copy) ? copy : std::string();
}

std::string append_stderr_tail(const std::string& message, StderrTail& tail) {
  std::string full = tail.text();
  std::string text(trim_unicode_space(full));
  if (text.empty()) return message;

  std::vector<std::string> lines;
  std::size_t start = 0;
  for (;;) {
    auto end = text.find('\n', start);
    std::string line = text.substr(start, end == std::string::npos ? std::string::npos : end - start);
    // Strips the CR of a CRLF line end.
    if (end != std::string::npos && !line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(std::move(line));
    if (end == std::string::npos) break;
    start = end + 1;
  }
  // Keeps at most the last six lines: with ten lines, from is 4.
  std::size_t from = lines.size() > 6 ? lines.size() - 6 : 0;
  std::string result = message;
  for (std::size_t i = from; i < lines.size(); ++i) {
    result += '\n';
    result += lines[i];
  }
  return result;
}

McpTestResult check_connector(const std::filesystem::path& config_path, const McpServerEntry& entry,
                              const McpLimits& limits, const std::string& search_path) {
  // Works on a copy, so the caller's entry keeps its blank env values while the server runs with
  // the stored ones.
  McpServerEntry copy = entry;
  restore_blank_env(load_mcp_config(config_path), copy);
  McpServerConfig config{copy.command, copy.args, copy.env, copy.enabled};

  auto child = spawn_server(config, search_path, true);
  if (!child) return {false, {}, child.error()};
  int stdin_fd = child->take_stdin();
  int stdout_fd = child->take_stdout();
  // Whatever pipe was taken is closed and the server killed before the failure is reported.
  if (stdin_fd < 0 || stdout_fd < 0) {
    platform::close_descriptor(stdin_fd);
    platform::close_descriptor(stdout_fd);
    kill_server(*child);
    return {false, {}, "server opened no stdio pipes"};
  }
  auto tail = StderrTail::collect(child->take_stderr());

  // One deadline covers the handshake and the listing together.
  Deadline deadline = deadline_after(limits.test);
  Result<std::vector<std::string>> outcome = make_error(kTimedOutText);
  auto session = initialize_session(stdin_fd, stdout_fd, deadline);
  if (!session) {
    outcome = std::move(session).take_error();
  } else {
    auto tools = list_server_tools(*session.value(), deadline);
    outcome = tools ? Result<std::vector<std::string>>(tool_names(*tools))
                    : Result<std::vector<std::string>>(std::move(tools).take_error());
    // Destroys the session's client, closing its pipe ends; a test connection holds no child, so
    // kill_server below is what ends the process.
    session.value().reset();
  }

  kill_server(*child);
  // Success returns at once; the stderr drain goes on by itself on its worker.
  if (outcome) return {true, std::move(outcome).value(), std::nullopt};
  // Once the server is gone its stderr ends soon; let the collector catch up.
  tail->wait_for_end(limits.stderr_drain);
  // The generic timeout text becomes one naming the limit: the default 15,000 ms gives "no
  // response within 15s".
  std::string message = outcome.error() == kTimedOutText ? "no response within " + limit_text(limits.test)
                                                         : outcome.error();
  return {false, {}, append_stderr_tail(message, *tail)};
}

}  // namespace veska::mcp
