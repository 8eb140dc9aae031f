#include "mcp/mcp_client.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/os_error.h"

namespace veska::mcp {

namespace {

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
  for (;;) {
    pollfd fds[2] = {{fd, events, 0}, {cancel_fd, POLLIN, 0}};
    int count = ::poll(fds, cancel_fd >= 0 ? 2 : 1, remaining_ms(deadline));
    if (count < 0) {
      if (errno == EINTR) continue;
      error = errno;
      return Ready::Failed;
    }
    if (cancel_fd >= 0 && (fds[1].revents & POLLIN) != 0) return Ready::Cancelled;
    if (fds[0].revents != 0) return Ready::Yes;
    if (std::chrono::steady_clock::now() >= deadline) return Ready::TimedOut;
  }
}

}  // namespace

std::string limit_text(std::chrono::milliseconds limit) {
  char text[32];
  std::snprintf(text, sizeof text, "%gs", static_cast<double>(limit.count()) / 1000.0);
  return text;
}

LineReader::~LineReader() {
  if (fd_ >= 0) ::close(fd_);
}

LineReader::Outcome LineReader::read_line(std::string& line, Deadline deadline, int cancel_fd, int& error) {
  line.clear();
  for (;;) {
    if (begin_ < end_) {
      const char* start = buffer_.data() + begin_;
      const void* newline = std::memchr(start, '\n', end_ - begin_);
      std::size_t take = newline != nullptr ? static_cast<const char*>(newline) - start + 1 : end_ - begin_;
      line.append(start, take);
      begin_ += take;
      if (line.size() - (newline != nullptr ? 1 : 0) > kMaxLineBytes) {
        line.clear();
        line.shrink_to_fit();
        return Outcome::TooLong;
      }
      if (newline != nullptr) return Outcome::Line;
    }
    if (at_end_) return line.empty() ? Outcome::End : Outcome::Line;
    switch (wait_ready(fd_, POLLIN, deadline, cancel_fd, error)) {
      case Ready::Yes:
        break;
      case Ready::TimedOut:
        return Outcome::TimedOut;
      case Ready::Cancelled:
        return Outcome::Cancelled;
      case Ready::Failed:
        return Outcome::Failed;
    }
    ssize_t count = ::read(fd_, buffer_.data(), buffer_.size());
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

McpClient::McpClient(int stdin_fd, int stdout_fd)
    : stdin_fd_(stdin_fd), stdout_(stdout_fd), cancel_fd_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
  // Writes wait through poll, so a server that stops reading cannot block us
  // past the deadline.
  if (stdin_fd_ >= 0) ::fcntl(stdin_fd_, F_SETFL, ::fcntl(stdin_fd_, F_GETFL) | O_NONBLOCK);
}

McpClient::~McpClient() {
  // The server goes first, then the pipes.
  stop();
  if (stdin_fd_ >= 0) ::close(stdin_fd_);
  if (cancel_fd_ >= 0) ::close(cancel_fd_);
}

void McpClient::attach_child(platform::ChildProcess child) {
  std::lock_guard lock(child_mutex_);
  child_ = std::move(child);
}

void McpClient::stop() {
  if (cancel_fd_ >= 0) {
    std::uint64_t one = 1;
    [[maybe_unused]] auto written = ::write(cancel_fd_, &one, sizeof one);
  }
  std::optional<platform::ChildProcess> child;
  {
    std::lock_guard lock(child_mutex_);
    child.swap(child_);
  }
  if (child) kill_server(*child);
}

void McpClient::reap_if_exited() {
  std::lock_guard lock(child_mutex_);
  if (child_) child_->try_wait();
}

Status McpClient::write_message(const nlohmann::json& message, Deadline deadline) {
  std::string line = message.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  line.push_back('\n');
  std::size_t done = 0;
  while (done < line.size()) {
    ssize_t count = ::write(stdin_fd_, line.data() + done, line.size() - done);
    if (count >= 0) {
      done += static_cast<std::size_t>(count);
      continue;
    }
    if (errno == EINTR) continue;
    if (errno != EAGAIN) return make_error(platform::os_error_text(errno));
    int error = 0;
    switch (wait_ready(stdin_fd_, POLLOUT, deadline, cancel_fd_, error)) {
      case Ready::Yes:
        break;
      case Ready::TimedOut:
        mark_timed_out();
        return make_error(kTimedOutText);
      case Ready::Cancelled:
        return make_error("MCP server was stopped");
      case Ready::Failed:
        return make_error(platform::os_error_text(error));
    }
  }
  return ok_status();
}

LineReader::Outcome McpClient::read_line(std::string& line, Deadline deadline, int& error) {
  return stdout_.read_line(line, deadline, cancel_fd_, error);
}

Result<platform::ChildProcess> spawn_server(const McpServerConfig& config, bool capture_stderr) {
  const char* path = std::getenv("PATH");
  auto program = platform::find_program(config.command, path != nullptr ? path : "");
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
  bool not_found = reason.ends_with(platform::os_error_suffix(ENOENT)) ||
                   reason.ends_with(platform::os_error_suffix(ENOTDIR));
  std::string text = "could not run '" + config.command + "': " + reason;
  if (not_found) text += ". Give the full path to the program, or one on Veska's PATH.";
  return make_error(std::move(text));
}

void kill_server(platform::ChildProcess& child) {
  // Errors are of no use here: a server that is gone already is what we want.
  [[maybe_unused]] auto killed = child.kill_tree();
  child.wait();
  child.close_handles();
}

}  // namespace veska::mcp
