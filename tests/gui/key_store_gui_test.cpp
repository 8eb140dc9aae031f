// Sealed values meet a store key that cannot open them: the real executable
// reports it and leaves every file as it is.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <memory>

#include "build_settings.h"
#include "support/secret_service.h"
#include "support/temp_dir.h"
#include "support/veska_app.h"

using nlohmann::json;
using veska::testing::start_private_bus;
using veska::testing::TempDir;
using veska::testing::VeskaApp;

namespace {

// The files compared before and after each start; a missing one reads as empty.
const char* const kSealedFiles[] = {"providers.json", "telegram.json", "org.json", "device.key"};

// Joined as `name=content` lines, so a file appearing, vanishing or changing shows as a
// difference.
std::string sealed_files(const std::filesystem::path& data_dir) {
  std::string all;
  for (const char* name : kSealedFiles) {
    std::ifstream in(data_dir / name, std::ios::binary);
    all += std::string(name) + "=" + std::string(std::istreambuf_iterator<char>(in), {}) + "\n";
  }
  return all;
}

// XDG_CONFIG_HOME decides whose store.key the app uses, which lies under config_home /
// kIdentifier. An empty `bus` adds no DBUS_SESSION_BUS_ADDRESS. A failed start records a non-fatal
// failure and returns nullptr, so callers assert on the pointer.
std::unique_ptr<VeskaApp> start_app(const TempDir& data_home, const std::filesystem::path& config_home,
                                    const std::string& bus = "") {
  std::vector<std::pair<std::string, std::string>> env = {{"XDG_CONFIG_HOME", config_home.string()}};
  if (!bus.empty()) env.emplace_back("DBUS_SESSION_BUS_ADDRESS", bus);
  auto started = VeskaApp::start({.executable = VESKA_EXECUTABLE, .data_home = data_home.path(), .env = env});
  EXPECT_TRUE(started.ok()) << started.error();
  return started.ok() ? std::move(started).value() : nullptr;
}

std::unique_ptr<veska::testing::Helper> start_secret_service(const std::string& bus,
                                                            const std::filesystem::path& items) {
  // The same `items` file across restarts lets a restarted service still hold what the earlier one
  // kept.
  return veska::testing::start_secret_service(VESKA_FIXTURES_DIR "/fake_secret_service", bus, items);
}

}  // namespace

TEST(KeyStoreGui, AnotherStoreKeyLeavesSealedValuesUntouched) {
  TempDir data_home;
  TempDir right_config;
  TempDir other_config;
  const auto data_dir = data_home.path() / veska::build::kIdentifier;
  // One account whose apiKey must come back unchanged at the end.
  const json accounts = json::array(
      {{{"provider", "openai"}, {"authType", "api-key"}, {"apiKey", "sk-GUI-KEY"}, {"connectedAt", 1}}});

  std::string signature;
  {
    auto app = start_app(data_home, right_config.path());
    ASSERT_TRUE(app);
    ASSERT_EQ(app->invoke("set_provider_accounts", {{"accounts", accounts}}), json({{"resolved", nullptr}}));
    ASSERT_EQ(app->invoke("telegram_set_config", {{"botToken", "5550:GUI-SECRET"}, {"boundChatId", 42}}),
              json({{"resolved", nullptr}}));
    ASSERT_EQ(app->invoke("org_set", {{"org", {{"orgId", "o1"}, {"joinCode", "JOIN-1"}}}}),
              json({{"resolved", nullptr}}));
    // value("resolved", "") gives "" for a rejected call, which the size check then fails.
    signature = app->invoke("sign_message", {{"message", "m"}}).value("resolved", "");
    ASSERT_EQ(signature.size(), 86u);
    EXPECT_TRUE(app->close_window_and_wait());
  }
  // The files as the right key sealed them; every later start is compared with this.
  const std::string before = sealed_files(data_dir);

  {
    // The key file of another folder: a key that opens none of the values.
    auto app = start_app(data_home, other_config.path());
    ASSERT_TRUE(app);
    // The error must name this path: the key of the other config folder, which does not open the
    // sealed values.
    const std::string key_file =
        "the key file " + (other_config.path() / veska::build::kIdentifier / "store.key").string();
    struct Call {
      const char* cmd;
      json args;
      const char* file;  // named in the error
    };
    // Reads and writes alike, two of them for the Telegram config, so no write path replaces a
    // file it could not open.
    const Call calls[] = {
        {"get_provider_accounts", json::object(), "providers.json"},
        {"set_provider_accounts", {{"accounts", json::array()}}, "providers.json"},
        {"telegram_get_config", json::object(), "telegram.json"},
        {"telegram_get_token", json::object(), "telegram.json"},
        {"telegram_set_config", {{"enabled", true}}, "telegram.json"},
        {"telegram_set_config", {{"botToken", "other"}}, "telegram.json"},
        {"org_get", json::object(), "org.json"},
        {"org_set", {{"org", {{"orgId", "o2"}, {"joinCode", "JOIN-2"}}}}, "org.json"},
        {"sign_message", {{"message", "m"}}, "device.key"},
    };
    for (const auto& call : calls) {
      const json reply = app->invoke(call.cmd, call.args);
      // Every command is refused; none falls back to empty or default values.
      ASSERT_TRUE(reply.contains("rejected")) << call.cmd << ": " << reply.dump();
      const std::string error = reply["rejected"].get<std::string>();
      EXPECT_NE(error.find(call.file), std::string::npos) << call.cmd << ": " << error;
      EXPECT_NE(error.find(key_file), std::string::npos) << call.cmd << ": " << error;
    }
    // Even the set calls left the files byte for byte as they were.
    EXPECT_EQ(sealed_files(data_dir), before);
    EXPECT_TRUE(app->close_window_and_wait());
  }
  // Closing the app wrote nothing either.
  EXPECT_EQ(sealed_files(data_dir), before);

  // The right key still opens everything, and the device kept its identity.
  auto app = start_app(data_home, right_config.path());
  ASSERT_TRUE(app);
  EXPECT_EQ(app->invoke("get_provider_accounts"), json({{"resolved", accounts}}));
  EXPECT_EQ(app->invoke("telegram_get_token"), json({{"resolved", "5550:GUI-SECRET"}}));
  // Only boundChatId is checked from the config reply.
  EXPECT_EQ(app->invoke("telegram_get_config")["resolved"]["boundChatId"], 42);
  EXPECT_EQ(app->invoke("org_get"), json({{"resolved", {{"orgId", "o1"}, {"joinCode", "JOIN-1"}}}}));
  // The same message signed with the same device key gives the same signature as before.
  EXPECT_EQ(app->invoke("sign_message", {{"message", "m"}}), json({{"resolved", signature}}));
  EXPECT_TRUE(app->close_window_and_wait());
}

TEST(KeyStoreGui, AKeyKeptInTheSecretServiceIsNotReplacedWhenTheServiceIsAway) {
  TempDir data_home;
  TempDir config_home;
  const auto config_dir = config_home.path() / veska::build::kIdentifier;
  std::filesystem::create_directories(config_dir);
  // An earlier start kept the key in the Secret Service; this run has none.
  std::ofstream(config_dir / "store.key.in-secret-service") << "";

  // No private bus is passed, so the service that keeps the key is out of reach.
  auto app = start_app(data_home, config_home.path());
  ASSERT_TRUE(app);
  const json reply = app->invoke("telegram_set_config", {{"botToken", "5550:NEW"}});
  ASSERT_TRUE(reply.contains("rejected")) << reply.dump();
  EXPECT_NE(reply["rejected"].get<std::string>().find("Secret Service"), std::string::npos) << reply.dump();
  // Signing is refused as well, since device.key would need the same store key.
  EXPECT_EQ(app->invoke("sign_message", {{"message", "m"}}).count("rejected"), 1u);
  EXPECT_TRUE(app->close_window_and_wait());

  // No second key was made, and nothing was written in the clear.
  EXPECT_FALSE(std::filesystem::exists(config_dir / "store.key"));
  const auto data_dir = data_home.path() / veska::build::kIdentifier;
  // Neither sealed file was written in the clear.
  EXPECT_FALSE(std::filesystem::exists(data_dir / "telegram.json"));
  EXPECT_FALSE(std::filesystem::exists(data_dir / "device.key"));
}

TEST(KeyStoreGui, AStartWithoutTheSecretServiceMakesNoSecondKey) {
  TempDir data_home;
  TempDir config_home;
  TempDir bus_dir;
  const auto config_dir = config_home.path() / veska::build::kIdentifier;
  const auto data_dir = data_home.path() / veska::build::kIdentifier;
  const auto items = bus_dir.path() / "items.json";
  // A bus of this test's own, so its secret service is the only one the app can reach.
  auto bus_daemon = start_private_bus(bus_dir.path());
  // The bus daemon's first line of output is its address.
  const std::string bus = bus_daemon->first_line_written();
  ASSERT_FALSE(bus.empty());

  auto service = start_secret_service(bus, items);
  {
    auto app = start_app(data_home, config_home.path(), bus);
    ASSERT_TRUE(app);
    // With the service up, the first start puts its new store key there.
    ASSERT_EQ(app->invoke("telegram_set_config", {{"botToken", "5550:KEPT"}}), json({{"resolved", nullptr}}));
    EXPECT_TRUE(app->close_window_and_wait());
  }
  // The key went into the service, and that is remembered beside the key file.
  EXPECT_FALSE(std::filesystem::exists(config_dir / "store.key"));
  // The marker beside where the key file would be, not a key file.
  EXPECT_TRUE(std::filesystem::exists(config_dir / "store.key.in-secret-service"));
  // From here the service is away, but the bus stays.
  service->stop();

  const std::string before = sealed_files(data_dir);
  {
    auto app = start_app(data_home, config_home.path(), bus);
    ASSERT_TRUE(app);
    // A read and a write, both of which need the key held by the stopped service.
    for (const auto& [cmd, args] : std::vector<std::pair<std::string, json>>{
             {"telegram_get_token", json::object()}, {"telegram_set_config", {{"botToken", "5550:OTHER"}}}}) {
      const json reply = app->invoke(cmd, args);
      ASSERT_TRUE(reply.contains("rejected")) << cmd << ": " << reply.dump();
      // The error names the Secret Service as what is missing.
      EXPECT_NE(reply["rejected"].get<std::string>().find("the Secret Service"), std::string::npos) << reply.dump();
    }
    EXPECT_TRUE(app->close_window_and_wait());
  }
  // Neither refused call made a replacement key.
  EXPECT_FALSE(std::filesystem::exists(config_dir / "store.key"));
  EXPECT_EQ(sealed_files(data_dir), before);

  // With the service back, the key it kept opens the token again.
  service = start_secret_service(bus, items);
  auto app = start_app(data_home, config_home.path(), bus);
  ASSERT_TRUE(app);
  // The token sealed in the first start opens again, so the key the service kept was never
  // replaced.
  EXPECT_EQ(app->invoke("telegram_get_token"), json({{"resolved", "5550:KEPT"}}));
  EXPECT_TRUE(app->close_window_and_wait());
}
