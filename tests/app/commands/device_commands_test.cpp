/*
 * Checks the device commands through call_command on a FakeApp: the host and hardware probes with
 * their key order, device info as the device.id file changes, signing with the device key, and the
 * control plane URL taken from the environment. Replies are compared as JSON text, so member order
 * and spelling both matter.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "lib/device.h"
#include "support/fake_app.h"
#include "support/scoped_env.h"

using veska::testing::call_command;
using veska::testing::FakeApp;

namespace {

// ordered_json keeps members in the order of the text, where plain json would sort them, so the
// list shows the order the command wrote them in.
std::vector<std::string> keys_in_order(const std::string& json_text) {
  std::vector<std::string> keys;
  const auto parsed = nlohmann::ordered_json::parse(json_text);
  for (const auto& item : parsed.items()) keys.push_back(item.key());
  return keys;
}

TEST(DeviceCommands, HostAndHardwareProbesAnswerInMemberOrder) {
  FakeApp app;
  auto host = call_command(app.handle(), "host_state");
  ASSERT_TRUE(host.ok) << host.json;
  EXPECT_EQ(keys_in_order(host.json), (std::vector<std::string>{"onAcPower", "idleSeconds", "freeDiskBytes"}));
  EXPECT_GT(nlohmann::json::parse(host.json)["freeDiskBytes"].get<std::uint64_t>(), 0u);

  // From the processor name of the host's configuration, like every other command.
  auto hardware = call_command(app.handle(), "probe_hardware");
  ASSERT_TRUE(hardware.ok) << hardware.json;
  EXPECT_EQ(keys_in_order(hardware.json), (std::vector<std::string>{"chip", "memoryBytes", "platform"}));
  auto parsed = nlohmann::json::parse(hardware.json);
  EXPECT_FALSE(parsed["chip"].get<std::string>().empty());
  EXPECT_EQ(parsed["platform"], "linux");
}

// With no file the device reads as unregistered. A file counts as registered whatever it holds,
// even when empty, and its trailing newline is dropped.
TEST(DeviceCommands, DeviceInfoFollowsDeviceId) {
  FakeApp app;
  EXPECT_EQ(call_command(app.handle(), "get_device_info").json, R"({"deviceId":"unregistered","registered":false})");
  app.dir().write("device.id", "dev-42\n");
  EXPECT_EQ(call_command(app.handle(), "get_device_info").json, R"({"deviceId":"dev-42","registered":true})");
  app.dir().write("device.id", "");
  EXPECT_EQ(call_command(app.handle(), "get_device_info").json, R"({"deviceId":"","registered":true})");
}

TEST(DeviceCommands, ADeviceIdThatCannotBeReadIsAnErrorNamingIt) {
  FakeApp app;
  // 0xFF starts no well-formed UTF-8 character, so the id cannot be read as text, and the error
  // must name the file's path.
  const auto path = app.dir().write("device.id", "dev-\xff");
  auto reply = call_command(app.handle(), "get_device_info");
  EXPECT_FALSE(reply.ok) << reply.json;
  EXPECT_NE(reply.json.find(path.string()), std::string::npos) << reply.json;
}

TEST(DeviceCommands, SignMessageSignsWithTheDeviceKey) {
  FakeApp app;
  auto reply = call_command(app.handle(), "sign_message", R"({"message":"veska-org-join|d|1"})");
  ASSERT_TRUE(reply.ok) << reply.json;
  auto text = nlohmann::json::parse(reply.json).get<std::string>();
  auto signature = veska::base64url_decode(text);
  ASSERT_TRUE(signature.has_value());
  // Verifies against the public key loaded from the same data folder and store key, so the reply
  // must be the device key's signature in base64url.
  EXPECT_TRUE(veska::ed25519_verify(*signature, "veska-org-join|d|1",
                                    veska::load_or_create_device_key(app.data_dir(), app.state()->store_key).value().public_key()));

  // A non-string message is an argument error with the exact text below.
  reply = call_command(app.handle(), "sign_message", R"({"message":5})");
  EXPECT_FALSE(reply.ok);
  EXPECT_EQ(reply.json,
            nlohmann::json("invalid args `message` for command `sign_message`: invalid type: integer `5`, expected a "
                           "string")
                .dump());
}

TEST(DeviceCommands, ControlPlaneUrlComesFromTheEnvironment) {
  // Read with the rest of the configuration as the app starts, and only then.
  veska::testing::ScopedEnv url("VESKA_CONTROL_PLANE_URL", "http://127.0.0.1:9/");
  FakeApp app;
  EXPECT_EQ(call_command(app.handle(), "get_control_plane_url").json, R"("http://127.0.0.1:9/")");
  veska::testing::ScopedEnv changed("VESKA_CONTROL_PLANE_URL", "http://127.0.0.1:10/");
  EXPECT_EQ(call_command(app.handle(), "get_control_plane_url").json, R"("http://127.0.0.1:9/")");
}

}  // namespace
