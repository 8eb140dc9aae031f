// Store commands answered through the real window and bridge.
#include <gtest/gtest.h>

#include "build_settings.h"
#include "support/temp_dir.h"
#include "support/veska_app.h"

using nlohmann::json;
using veska::testing::TempDir;
using veska::testing::VeskaApp;

TEST(StoreCommandsGui, CommandsThroughThePage) {
  TempDir data_home;
  TempDir config_home;  // the store key file, never the user's own
  auto started = VeskaApp::start({.executable = VESKA_EXECUTABLE,
                                  .data_home = data_home.path(),
                                  .env = {{"XDG_CONFIG_HOME", config_home.path().string()}}});
  ASSERT_TRUE(started.ok()) << started.error();
  auto& app = **started;
  const auto data_dir = data_home.path() / veska::build::kIdentifier;

  EXPECT_EQ(app.invoke("set_settings", {{"settings", {false, true, true, 60, 1, 2, true}}}),
            json({{"resolved", nullptr}}));
  using ordered = nlohmann::ordered_json;
  EXPECT_EQ(app.invoke_ordered("get_settings"),
            ordered({{"resolved",
                      {{"shareCompute", false}, {"onlyWhilePluggedIn", true}, {"onlyWhileIdle", true},
                       {"maxGpuPercent", 60}, {"maxStorageBytes", 1}, {"maxMonthlyBandwidthBytes", 2}, {"paused", true}}}}));

  EXPECT_EQ(app.invoke("usage_add_bytes", {{"bytes", -1}}),
            json({{"rejected", "invalid args `bytes` for command `usage_add_bytes`: invalid value: integer `-1`, "
                               "expected u64"},
                  {"type", "string"}}));
  EXPECT_EQ(app.invoke("Get_settings"), json({{"rejected", "Command Get_settings not found"}, {"type", "string"}}));

  EXPECT_EQ(app.invoke("telegram_set_config", {{"botToken", "5550:GUI-SECRET"}, {"enabled", true}}),
            json({{"resolved", nullptr}}));
  EXPECT_EQ(app.invoke_ordered("telegram_get_config"),
            ordered({{"resolved", {{"hasToken", true}, {"tokenMasked", "\u2022\u2022\u2022\u2022CRET"}, {"enabled", true}}}}));
  EXPECT_EQ(app.invoke("telegram_get_token"), json({{"resolved", "5550:GUI-SECRET"}}));
  const std::string stored = veska::testing::snapshot_files(data_dir);
  EXPECT_NE(stored.find("telegram.json"), std::string::npos);
  EXPECT_EQ(stored.find("GUI-SECRET"), std::string::npos);

  EXPECT_EQ(app.invoke("org_get"), json({{"resolved", nullptr}}));
  EXPECT_TRUE(app.close_window_and_wait());
}
