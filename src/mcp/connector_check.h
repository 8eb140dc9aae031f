#pragma once
// Checking a connector before it is saved (the settings' "Test" button): start
// it outside the pool, shake hands, list its tools, stop it, and report the
// names or why it failed.
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "lib/records/record.h"
#include "mcp/limits.h"
#include "mcp/mcp_config.h"
#include "platform/pipe_stream.h"

namespace veska::mcp {

// What a check found: the connector's tool names, or why it failed.
struct McpTestResult {
  bool ok = false;
  std::vector<std::string> tools;
  std::optional<std::string> error;
};

// Collects a server's standard error on a thread of its own, keeping only a
// bounded tail, so a chatty server cannot grow the host without limit.
class StderrTail {
 public:
  static constexpr std::size_t kMaxBytes = 16 * 1024;

  // Starts reading `fd` (taken over) until its end, on the process's pipe drains.
  static std::shared_ptr<StderrTail> collect(int fd);

  // Waits until the stream has ended, at most `limit`.
  void wait_for_end(std::chrono::milliseconds limit);
  // What was read so far; empty when it is not UTF-8.
  std::string text();

  void append(std::string_view bytes);
  void finish();

 private:
  std::mutex mutex_;
  std::condition_variable ended_;
  std::string tail_;
  bool cut_ = false;  // the front of the stream was dropped
  bool done_ = false;
};

// `message` followed by a LF and the last six lines of the collected standard
// error, when there is any.
std::string append_stderr_tail(const std::string& message, StderrTail& tail);

// `search_path`: where a program named without a folder is looked up.
McpTestResult check_connector(const std::filesystem::path& config_path, const McpServerEntry& entry,
                              const McpLimits& limits, const std::string& search_path);

}  // namespace veska::mcp

namespace veska {

template <>
struct RecordTraits<mcp::McpTestResult> {
  static constexpr std::string_view name = "McpTestResult";
  static constexpr auto members = std::tuple{
      member("ok", &mcp::McpTestResult::ok),
      member("tools", &mcp::McpTestResult::tools),
      member("error", &mcp::McpTestResult::error),
  };
};

}  // namespace veska
