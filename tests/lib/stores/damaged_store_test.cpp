// A store file that did not read is kept aside before a save replaces it.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "support/fake_app.h"

namespace veska {
namespace {

using testing::call_command;
using testing::FakeApp;

struct SaveCase {
  std::string file;
  std::string damaged;  // what a hand edit left: each fails to read
  std::string save_command;
  std::string save_args;
};

std::vector<SaveCase> save_cases() {
  return {
      {"mcp.json", R"({"mcpServers":{"files":{"command":"mcp-files"},}})", "mcp_set_servers",
       R"({"servers":[{"id":"new","command":"x"}]})"},
      {"agents.json", R"({"agents":[{"id":"a","name":"Writer"},],"activeId":"a"})", "agents_save",
       R"({"payload":{}})"},
      {"settings.json", R"({"shareCompute":false,})", "set_settings",
       R"({"settings":{"shareCompute":true,"onlyWhilePluggedIn":true,"onlyWhileIdle":true,"maxGpuPercent":40,)"
       R"("maxStorageBytes":1,"maxMonthlyBandwidthBytes":1,"paused":false}})"},
      {"schedules.json", R"([{"id":"s","prompt":"water the plants","everyMinutes":60},])", "schedules_add",
       R"({"schedule":{"id":"t","prompt":"p","atMs":1}})"},
      {"providers.json", "[{\"provider\":\"p\",\"authType\":\"a\",\"connectedAt\":1}]\xff", "set_provider_accounts",
       R"({"accounts":[]})"},
      {"usage.json", std::string(100, ' ') + "[", "usage_add_bytes", R"({"bytes":1})"},
  };
}

// The names in the data folder beside `file` that begin with it.
std::vector<std::string> names_beside(const std::filesystem::path& dir, const std::string& file) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    const std::string name = entry.path().filename().string();
    if (name != file && name.rfind(file, 0) == 0) names.push_back(name);
  }
  return names;
}

TEST(DamagedStores, ASaveKeepsTheDamagedFileAsideAndSaysSo) {
  for (const auto& store : save_cases()) {
    FakeApp app;
    app.dir().write(store.file, store.damaged);
    ::testing::internal::CaptureStderr();
    auto reply = call_command(app.handle(), store.save_command, store.save_args);
    const std::string log = ::testing::internal::GetCapturedStderr();
    ASSERT_TRUE(reply.ok) << store.file << ": " << reply.json;

    EXPECT_NE(app.dir().read(store.file), store.damaged) << store.file << " was saved";
    const auto aside = names_beside(app.data_dir(), store.file);
    ASSERT_EQ(aside.size(), 1u) << store.file;
    EXPECT_EQ(aside[0].rfind(store.file + ".damaged-", 0), 0u) << aside[0];
    EXPECT_EQ(app.dir().read(aside[0]), store.damaged) << aside[0];
    // One line, naming both files.
    EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 1) << log;
    EXPECT_NE(log.find((app.data_dir() / store.file).string()), std::string::npos) << log;
    EXPECT_NE(log.find((app.data_dir() / aside[0]).string()), std::string::npos) << log;

    // The saved file reads: the next save keeps nothing more aside.
    ::testing::internal::CaptureStderr();
    ASSERT_TRUE(call_command(app.handle(), store.save_command, store.save_args).ok) << store.file;
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "") << store.file;
    EXPECT_EQ(names_beside(app.data_dir(), store.file).size(), 1u) << store.file;
  }
}

TEST(DamagedStores, MissingFilesAndFilesThatReadAreReplacedWithoutACopy) {
  for (const auto& store : save_cases()) {
    FakeApp app;
    ASSERT_TRUE(call_command(app.handle(), store.save_command, store.save_args).ok) << store.file;
    ASSERT_TRUE(call_command(app.handle(), store.save_command, store.save_args).ok) << store.file;
    EXPECT_TRUE(names_beside(app.data_dir(), store.file).empty()) << store.file;
  }
}

TEST(DamagedStores, DamagedFilesOfTheSameSecondAreEachKept) {
  FakeApp app;
  for (const std::string damaged : {"[1,]", "[2,]", "[3,]"}) {
    app.dir().write("agents.json", damaged);
    ::testing::internal::CaptureStderr();
    ASSERT_TRUE(call_command(app.handle(), "agents_save", R"({"payload":{}})").ok);
    (void)::testing::internal::GetCapturedStderr();
  }
  std::vector<std::string> kept;
  for (const auto& name : names_beside(app.data_dir(), "agents.json")) kept.push_back(app.dir().read(name));
  std::sort(kept.begin(), kept.end());
  EXPECT_EQ(kept, (std::vector<std::string>{"[1,]", "[2,]", "[3,]"}));
}

}  // namespace
}  // namespace veska
