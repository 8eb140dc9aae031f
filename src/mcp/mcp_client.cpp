/*
 * Implements McpClient, one connection over a server's stdin and stdout pipes, plus starting and
 * killing server processes. Three mutexes split its state: child_mutex_ guards the attached
 * process, request_signal_mutex_ guards the current request's cancel signal and the ids that stop
 * and abandon_request act on, and write_mutex_ keeps each message line whole. Reads and writes
 * watch the current request's signal when there is one, else the client-wide cancel_ raised by
 * stop(). A timeout, a cut-short write or the end of output sets a flag that makes usable() false
 * for good.
 */
#include "mcp/mcp_client.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "platform/os_error.h"

namespace veska::mcp {

std::string limit_text(std::chrono::milliseconds limit) {
  char text[32];
  // %g drops trailing zeros: 15000 ms gives "15s", 200 ms gives "0.2s".
  std::snprintf(text, sizeof text, "%gs", static_cast<double>(limit.count()) / 1000.0);
  return text;
}

McpClient::McpClient(int stdin_fd, int stdout_fd) : stdin_(stdin_fd), stdout_(stdout_fd) {}

McpClient::~McpClient() {
  // The server goes first, then the pipes.
  stop();
}

void McpClient::attach_child(platform::ChildProcess child) {
  std::lock_guard lock(child_mutex_);
  child_ = std::move(child);
}

void McpClient::stop() {
  // cancel_ ends waits that have no signal of their own; the request signal below ends the one
  // that does.
  cancel_.raise();
  {
    std::lock_guard lock(request_signal_mutex_);
    // Set under the mutex begin_request reads, so a request begun after stop starts with its
    // signal already raised.
    stopped_ = true;
    if (request_cancel_) request_cancel_->raise();
  }
  std::optional<platform::ChildProcess> child;
  {
    std::lock_guard lock(child_mutex_);
    // Only the caller that swaps out the child kills it, so a second stop finds none; the kill
    // runs outside the lock because it waits for the process.
    child.swap(child_);
  }
  if (child) kill_server(*child);
}

void McpClient::abandon_request(std::uint64_t id) {
  std::lock_guard lock(request_signal_mutex_);
  // Recording the id lets a request whose begin_request comes only later still see that it was
  // given up.
  abandoned_id_ = id;
  if (request_id_ == id && request_cancel_) request_cancel_->raise();
}

void McpClient::begin_request(std::uint64_t id) {
  auto signal = std::make_shared<platform::CancelSignal>();
  std::lock_guard lock(request_signal_mutex_);
  request_id_ = id;
  // Without a signal of its own the wait watches stop() alone.
  if (signal->fd() < 0) {
    request_cancel_.reset();
    return;
  }
  // Raised at once, so the coming wait returns straight away with cancelled_text.
  if (stopped_ || abandoned_id_ == id) signal->raise();
  request_cancel_ = std::move(signal);
}

const char* McpClient::cancelled_text() {
  std::lock_guard lock(request_signal_mutex_);
  // A stopped client reports the stop even when the request was also abandoned.
  return stopped_ ? "MCP server was stopped" : kAbandonedText;
}

std::shared_ptr<platform::CancelSignal> McpClient::request_signal() {
  std::lock_guard lock(request_signal_mutex_);
  return request_cancel_;
}

Status McpClient::write_message(const nlohmann::json& message, Deadline deadline) {
  // Indent -1 gives one line with no newline inside, so the LF added below ends the message;
  // invalid UTF-8 is replaced rather than thrown on.
  std::string line = message.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  line.push_back('\n');
  std::unique_lock writing(write_mutex_, std::defer_lock);
  // Waiting behind another writer counts against the same deadline.
  if (!writing.try_lock_until(deadline)) {
    mark_timed_out();
    return make_error(kTimedOutText);
  }
  const auto signal = request_signal();
  int error = 0;
  // The request's own signal is watched when present, so abandon_request can end this write as
  // well as stop().
  switch (stdin_.write_all(line, deadline, signal ? *signal : cancel_, error)) {
    case platform::PipeWriter::Outcome::Written:
      break;
    case platform::PipeWriter::Outcome::TimedOut:
      mark_timed_out();
      return make_error(kTimedOutText);
    case platform::PipeWriter::Outcome::Cancelled:
      // Part of the line may be on its way: nothing more can follow it.
      mark_cut_off();
      return make_error(cancelled_text());
    case platform::PipeWriter::Outcome::Failed:
      // `error` holds the system error code, turned into its text.
      return platform::os_error(error);
  }
  return ok_status();
}

LineReader::Outcome McpClient::read_line(std::string& line, Deadline deadline, int& error) {
  const auto signal = request_signal();
  auto outcome = stdout_.read_line(line, deadline, signal ? *signal : cancel_, error);
  // Once set, the end of output keeps usable() false.
  if (outcome == LineReader::Outcome::End) output_ended_ = true;
  return outcome;
}

bool McpClient::usable() {
  // The flags are read without the lock; then a child must be attached and still running, so a
  // connection without a child never counts as usable.
  if (timed_out_ || cut_off_ || output_ended_) return false;
  std::lock_guard lock(child_mutex_);
  return child_ && !child_->ended();
}

Result<platform::ChildProcess> spawn_server(const McpServerConfig& config, const std::string& search_path,
                                            bool capture_stderr) {
  auto program = platform::find_program(config.command, search_path);
  platform::SpawnOptions options{
      .program = program.value_or(config.command),
      .args = config.args,
      .env_overlay = {config.env.begin(), config.env.end()},
      .working_dir = std::nullopt,
      .pipe_stdin = true,
      .pipe_stdout = true,
      .pipe_stderr = capture_stderr,
  };
  auto child = platform::spawn_process(options);
  if (child.ok()) return child;
  const std::string& reason = child.error();
  // These codes mean the program or a folder on its path was not found, which earns the hint about
  // giving a full path.
  bool not_found = child.os_code() == ENOENT || child.os_code() == ENOTDIR;
  std::string text = "could not run '" + config.command + "': " + reason;
  if (not_found) text += ". Give the full path to the program, or one on Veska's PATH.";
  return make_error(std::move(text));
}

void kill_server(platform::ChildProcess& child) {
  // Errors are of no use here: a server that is gone already is what we want.
  [[maybe_unused]] auto killed = child.kill_tree();
  // Waiting after the kill reaps the process before its handles are closed.
  child.wait();
  child.close_handles();
}

}  // namespace veska::mcp
