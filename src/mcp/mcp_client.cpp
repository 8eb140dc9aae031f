#include "mcp/mcp_client.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "platform/os_error.h"

namespace veska::mcp {

std::string limit_text(std::chrono::milliseconds limit) {
  char text[32];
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
  cancel_.raise();
  std::optional<platform::ChildProcess> child;
  {
    std::lock_guard lock(child_mutex_);
    child.swap(child_);
  }
  if (child) kill_server(*child);
}

Status McpClient::write_message(const nlohmann::json& message, Deadline deadline) {
  std::string line = message.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  line.push_back('\n');
  int error = 0;
  switch (stdin_.write_all(line, deadline, cancel_, error)) {
    case platform::PipeWriter::Outcome::Written:
      break;
    case platform::PipeWriter::Outcome::TimedOut:
      mark_timed_out();
      return make_error(kTimedOutText);
    case platform::PipeWriter::Outcome::Cancelled:
      return make_error("MCP server was stopped");
    case platform::PipeWriter::Outcome::Failed:
      return platform::os_error(error);
  }
  return ok_status();
}

LineReader::Outcome McpClient::read_line(std::string& line, Deadline deadline, int& error) {
  auto outcome = stdout_.read_line(line, deadline, cancel_, error);
  if (outcome == LineReader::Outcome::End) output_ended_ = true;
  return outcome;
}

bool McpClient::usable() {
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
  bool not_found = child.os_code() == ENOENT || child.os_code() == ENOTDIR;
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
