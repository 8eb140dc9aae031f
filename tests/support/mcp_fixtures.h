#pragma once
// What the MCP tests share: the fake server, a scratch folder and a check that
// no server of ours is left running.
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "mcp/mcp_config.h"
#include "support/files.h"
#include "support/process_probe.h"

namespace veska::testing {

inline std::string fake_server() { return std::string(VESKA_FIXTURES_DIR) + "/fake_mcp_server"; }

// The tools the fake server offers when told nothing else, in its order.
inline const std::vector<std::string> kFakeServerTools = {"echo", "env",  "texts", "image", "fail",
                                                          "string-error", "hang", "big",   "pid"};

// The PATH of this test process, as the host would be configured with it.
inline std::string host_search_path() {
  const char* path = std::getenv("PATH");
  return path != nullptr ? path : "";
}

// A fresh folder per test, removed afterwards. Every fake server of a test
// carries the test's tag, and at the end none may be running any more (tests
// run in parallel, so the tag keeps them apart).
class McpTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    dir_ = std::filesystem::temp_directory_path() /
           ("veska-mcp-" + std::to_string(::getpid()) + "-" + info->test_suite_name() + "-" + info->name());
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directories(dir_);
  }
  void TearDown() override {
    EXPECT_TRUE(wait_until([this] { return processes_matching(tag()).empty(); }))
        << "fake MCP servers still running";
    std::filesystem::remove_all(dir_);
  }
  const std::filesystem::path& dir() const { return dir_; }
  std::string tag() const { return "tag=" + dir_.filename().string(); }

  mcp::McpServerConfig fake_config(std::vector<std::string> args = {}, std::map<std::string, std::string> env = {}) const {
    args.push_back(tag());
    return mcp::McpServerConfig{fake_server(), std::move(args), std::move(env), true};
  }
  mcp::McpServerEntry fake_entry(std::string id, std::vector<std::string> args = {}) const {
    auto config = fake_config(std::move(args));
    return mcp::McpServerEntry{std::move(id), config.command, config.args, config.env, true};
  }

 private:
  std::filesystem::path dir_;
};

}  // namespace veska::testing
