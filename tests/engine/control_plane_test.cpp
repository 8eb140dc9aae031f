/*
 * Checks the client that registers this device with the control plane and sends it signed
 * heartbeats. The fake service logs every request and can queue statuses and replies. The fixture
 * builds a fake machine tree, with power supplies and processor info, under a temporary folder and
 * adds an idle-time probe. It wires the engine, store key, fake clock and probes into the client.
 * run_control_plane_cycle runs one cycle, while ControlPlaneLoop::step also decides on waiting;
 * the fake clock's sleeps show whether a retry came at once or after a wait. Whether a cycle
 * registers first depends on the device.id file in the data folder.
 */
#include "engine/control_plane.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <functional>
#include <iterator>
#include <vector>

#include "build_settings.h"
#include "engine/local_engine.h"
#include "engine/model_catalog.h"
#include "lib/device.h"
#include "lib/stores/store_limits.h"
#include "support/fake_app.h"
#include "support/fake_clock.h"
#include "support/fake_control_plane.h"
#include "support/files.h"
#include "support/temp_dir.h"

using namespace veska;
using veska::testing::FakeClock;
using veska::testing::FakeControlPlane;
using veska::testing::TempDir;
using veska::testing::read_text;

namespace {

// A data folder, a fake machine that may contribute (on mains, idle for two
// minutes) and a client pointed at the fake control plane.
class ControlPlaneTest : public ::testing::Test {
 public:
  // probes_.root points the power and processor probes at machine_, so they read these files.
  // idle_ms reads idle_ms_ through a lambda, so a test can change it after construction.
  ControlPlaneTest() : engine_(data_.path()) {
    machine_.write("sys/class/power_supply/AC/type", "Mains\n");
    machine_.write("sys/class/power_supply/AC/online", "1\n");
    machine_.write("sys/class/power_supply/BAT0/type", "Battery\n");
    machine_.write("proc/cpuinfo", "model name\t: Test CPU \"7\"\n");
    probes_.root = machine_.path();
    probes_.idle_ms = [this] { return idle_ms_; };
    client_.engine = &engine_;
    client_.store_key = &veska::testing::test_store_key();
    client_.base_url = plane_.base_url();
    client_.clock = &clock_;
    client_.probes = &probes_;
  }

  std::filesystem::path device_id_path() const { return data_.path() / "device.id"; }
  // Writes a four-byte file under the given name. That size matters to the storage limit case
  // below.
  void cache_model(std::string_view file_name) { data_.write(std::filesystem::path("models") / file_name, "gguf"); }

  // data_ is declared before engine_, so it is built first and engine_(data_.path()) in the
  // initializer list sees a live folder.
  TempDir data_;
  TempDir machine_;
  LocalEngine engine_;
  // Optional so a case can make the probe report no idle time at all; that counts as in use.
  std::optional<std::uint64_t> idle_ms_ = 120'000;
  platform::ProbeSystem probes_;
  FakeClock clock_;
  FakeControlPlane plane_;
  ControlPlaneClient client_;
};

TEST_F(ControlPlaneTest, FirstCycleRegistersThenSendsASignedHeartbeat) {
  // Catalog entry 1 is the 4B model, which is why modelsCached reports qwen3-4b-q4.
  cache_model(kModelCatalog[1].file_name);
  EXPECT_EQ(run_control_plane_cycle(client_), CycleEnd::Wait);

  EXPECT_EQ(plane_.request_log(), (std::vector<std::string>{"register", "heartbeat"}));
  auto registrations = plane_.registrations();
  ASSERT_EQ(registrations.size(), 1u);
  const auto& registration = registrations[0];
  EXPECT_TRUE(registration.body_in_key_order) << registration.raw_body;
  EXPECT_EQ(registration.content_type, "application/json");
  EXPECT_EQ(registration.platform, "linux");
  // 43 characters is what unpadded base64url gives for 32 bytes.
  EXPECT_EQ(registration.public_key.size(), 43u);
  // The body keys appVersion, platform, publicKey and role must appear exactly in this sorted
  // order.
  EXPECT_EQ(registration.raw_body, std::string("{\"appVersion\":\"0.1.0\",\"platform\":\"linux\",\"publicKey\":\"") +
                                       registration.public_key + "\",\"role\":\"node\"}");
  // The registered key is the device key.
  EXPECT_EQ(registration.public_key, base64url_encode(load_or_create_device_key(data_.path(), veska::testing::test_store_key()).value().public_key()));
  EXPECT_EQ(read_text(device_id_path()), "device-1");

  auto heartbeats = plane_.heartbeats();
  ASSERT_EQ(heartbeats.size(), 1u);
  const auto& heartbeat = heartbeats[0];
  EXPECT_TRUE(heartbeat.body_in_key_order) << heartbeat.raw_body;
  EXPECT_TRUE(heartbeat.signature_verified) << heartbeat.raw_body;
  EXPECT_EQ(heartbeat.content_type, "application/json");
  EXPECT_EQ(heartbeat.device_id, "device-1");
  EXPECT_EQ(heartbeat.timestamp, 1'765'000'000'123u);
  EXPECT_EQ(heartbeat.capabilities["chip"], "Test CPU \"7\"");
  EXPECT_GT(heartbeat.capabilities["memoryBytes"].get<std::uint64_t>(), 0u);
  EXPECT_EQ(heartbeat.capabilities["modelsCached"], nlohmann::ordered_json::array({"qwen3-4b-q4"}));
  // With no settings.json these are the defaults: 53687091200 is 50 GiB of monthly bandwidth and
  // 21474836480 is 20 GiB of storage.
  EXPECT_EQ(heartbeat.contribution.dump(),
            "{\"maxGpuPercent\":40,\"maxMonthlyBandwidthBytes\":53687091200,\"maxStorageBytes\":21474836480,"
            "\"onlyWhileIdle\":true,\"onlyWhilePluggedIn\":true,\"paused\":false,\"shareCompute\":true}");

  // The next cycle only beats: the device id is kept.
  EXPECT_EQ(run_control_plane_cycle(client_), CycleEnd::Wait);
  EXPECT_EQ(plane_.request_log(), (std::vector<std::string>{"register", "heartbeat", "heartbeat"}));
  EXPECT_TRUE(plane_.heartbeats()[1].signature_verified);
}

// A 404 on the stored id deletes device.id, and the next step registers without sleeping. Only
// after the successful heartbeat does the loop wait its 60 seconds.
TEST_F(ControlPlaneTest, UnknownDeviceIsForgottenAndRegisteredAgainAtOnce) {
  data_.write("device.id", "stale-device\n");
  ControlPlaneLoop loop(client_);
  loop.step();
  EXPECT_FALSE(std::filesystem::exists(device_id_path()));
  EXPECT_TRUE(clock_.sleeps.empty());  // the re-registration comes at once
  loop.step();
  EXPECT_EQ(plane_.request_log(), (std::vector<std::string>{"heartbeat", "register", "heartbeat"}));
  EXPECT_EQ(plane_.heartbeats()[0].device_id, "stale-device");
  EXPECT_EQ(plane_.heartbeats()[1].status, 200);
  EXPECT_TRUE(plane_.heartbeats()[1].signature_verified);
  EXPECT_EQ(read_text(device_id_path()), "device-1");
  EXPECT_EQ(clock_.sleeps, (std::vector<std::chrono::milliseconds>{std::chrono::seconds(60)}));
}

TEST_F(ControlPlaneTest, ADeviceIdThatCannotBeReadWaitsAndStays) {
  // Each maker leaves device.id present but unreadable: invalid UTF-8, one byte over
  // kMaxDeviceFileBytes, or a FIFO. The loop must send nothing, wait once and leave the file
  // untouched.
  const std::vector<std::pair<const char*, std::function<void(const std::filesystem::path&)>>> unreadable = {
      {"not UTF-8", [](const std::filesystem::path& path) { std::ofstream(path) << "device-\xff"; }},
      {"over its bound",
       [](const std::filesystem::path& path) { std::ofstream(path) << std::string(kMaxDeviceFileBytes + 1, 'd'); }},
      {"a FIFO",
       [](const std::filesystem::path& path) { ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0); }},
  };
  for (const auto& [name, make] : unreadable) {
    std::filesystem::remove(device_id_path());
    make(device_id_path());
    // symlink_status inspects the entry without opening it, which matters for the FIFO case.
    const auto type = std::filesystem::symlink_status(device_id_path()).type();
    // Only a regular file is read back; opening the FIFO for reading would block with no writer.
    const std::string content = type == std::filesystem::file_type::regular ? read_text(device_id_path()) : "";
    ControlPlaneLoop loop(client_);
    loop.step();
    EXPECT_TRUE(plane_.request_log().empty()) << name;  // no new registration
    EXPECT_EQ(clock_.sleeps.size(), 1u) << name;        // it waits, and tries again
    // Cleared so that each case counts only its own wait.
    clock_.sleeps.clear();
    EXPECT_EQ(std::filesystem::symlink_status(device_id_path()).type(), type) << name;
    if (type == std::filesystem::file_type::regular) {
      EXPECT_TRUE(read_text(device_id_path()) == content) << name;
    }
  }
}

TEST_F(ControlPlaneTest, AServiceThatKeepsAnswering404IsNotHammered) {
  data_.write("device.id", "stale-device");
  // One queued 404 for each of the four heartbeats the four steps produce.
  for (int i = 0; i < 4; ++i) plane_.queue_heartbeat_status(404);
  ControlPlaneLoop loop(client_);
  for (int i = 0; i < 4; ++i) loop.step();
  // 404, at once register + 404, wait, register + 404 at once, register + 404, wait.
  EXPECT_EQ(plane_.request_log(), (std::vector<std::string>{"heartbeat", "register", "heartbeat", "register",
                                                            "heartbeat", "register", "heartbeat"}));
  // Two sleeps in four steps: re-registration keeps going, but not back to back without pause.
  EXPECT_EQ(clock_.sleeps.size(), 2u);
}

TEST_F(ControlPlaneTest, RegistrationWithoutAUsableDeviceIdIsRefused) {
  // Every reply lacks a non-empty string deviceId: empty, a number, the wrong key, not JSON, an
  // array, or no body. Each one is refused, nothing is stored, and each step waits once.
  const std::vector<std::string> bodies = {
      "{\"deviceId\":\"\"}", "{\"deviceId\":5}", "{\"id\":\"x\"}", "not json", "[\"deviceId\"]", ""};
  for (const auto& body : bodies) plane_.queue_registration_reply({.status = 200, .body = body});
  ControlPlaneLoop loop(client_);
  for (std::size_t i = 0; i < bodies.size(); ++i) loop.step();
  EXPECT_EQ(plane_.request_log(), std::vector<std::string>(bodies.size(), "register"));
  EXPECT_FALSE(std::filesystem::exists(device_id_path()));
  EXPECT_EQ(clock_.sleeps.size(), bodies.size());
}

TEST_F(ControlPlaneTest, RegistrationStatusIsNotExamined) {
  // The reply's status is ignored: a 500 carrying a valid deviceId still stores it, and the extra
  // member is ignored.
  plane_.queue_registration_reply({.status = 500, .body = "{\"deviceId\":\"from-500\",\"extra\":[1]}"});
  EXPECT_EQ(run_control_plane_cycle(client_), CycleEnd::Wait);
  EXPECT_EQ(read_text(device_id_path()), "from-500");
  EXPECT_EQ(plane_.request_log(), (std::vector<std::string>{"register", "heartbeat"}));
  EXPECT_TRUE(plane_.heartbeats()[0].signature_verified);
}

TEST_F(ControlPlaneTest, HeartbeatFailuresOtherThan404ChangeNothing) {
  // Registers first, so the 500 and 401 heartbeats below have a stored id that they must not
  // delete, unlike a 404.
  ASSERT_EQ(run_control_plane_cycle(client_), CycleEnd::Wait);
  for (int status : {500, 401}) {
    plane_.queue_heartbeat_status(status);
    ControlPlaneLoop loop(client_);
    loop.step();
    EXPECT_EQ(read_text(device_id_path()), "device-1") << status;
    EXPECT_EQ(clock_.sleeps.back(), std::chrono::seconds(60)) << status;
  }
  EXPECT_EQ(plane_.request_log(), (std::vector<std::string>{"register", "heartbeat", "heartbeat", "heartbeat"}));
}

TEST_F(ControlPlaneTest, UnreachableServiceCostsOneCycle) {
  // Port 1 on loopback is expected to refuse the connection. The failed cycle writes no id and
  // costs one wait.
  client_.base_url = "http://127.0.0.1:1";
  ControlPlaneLoop loop(client_);
  loop.step();
  EXPECT_FALSE(std::filesystem::exists(device_id_path()));
  EXPECT_EQ(clock_.sleeps.size(), 1u);
}

TEST_F(ControlPlaneTest, EachBlockReasonEmptiesModelsCached) {
  cache_model(kModelCatalog[0].file_name);
  struct Case {
    const char* reason;
    std::function<void(ControlPlaneTest&)> arrange;
  };
  // The five settings every case keeps at their defaults, so each written settings.json differs
  // from the defaults only in its limits.
  const std::string defaults_but =
      "\"shareCompute\":true,\"onlyWhilePluggedIn\":true,\"onlyWhileIdle\":true,"
      "\"maxGpuPercent\":40,\"paused\":false,";
  // Block reasons: no mains power; idle below 60000 ms or unknown (59999 already counts as in
  // use); a monthly bandwidth limit of 0; or a storage limit of 3 bytes, below the four-byte
  // cached model.
  const std::vector<Case> cases = {
      {"on battery", [](ControlPlaneTest& t) { t.machine_.write("sys/class/power_supply/AC/online", "0"); }},
      {"in use", [](ControlPlaneTest& t) { t.idle_ms_ = 59'999; }},
      {"in use", [](ControlPlaneTest& t) { t.idle_ms_ = std::nullopt; }},
      {"monthly bandwidth limit reached",
       [&](ControlPlaneTest& t) {
         t.data_.write("settings.json",
             "{" + defaults_but + "\"maxStorageBytes\":21474836480,\"maxMonthlyBandwidthBytes\":0}");
       }},
      {"storage limit exceeded",
       [&](ControlPlaneTest& t) {
         t.data_.write("settings.json",
             "{" + defaults_but + "\"maxStorageBytes\":3,\"maxMonthlyBandwidthBytes\":53687091200}");
       }},
  };
  // With mains power, 120000 ms idle and default settings, nothing blocks.
  ASSERT_EQ(contribution_block_reason(data_.path(), probes_), std::nullopt);
  for (const auto& c : cases) {
    // Resets power, idle time and settings before each case, so only that case's arrangement can
    // block.
    machine_.write("sys/class/power_supply/AC/online", "1");
    idle_ms_ = 120'000;
    std::filesystem::remove(data_.path() / "settings.json");
    c.arrange(*this);
    EXPECT_EQ(contribution_block_reason(data_.path(), probes_), c.reason);
    ASSERT_EQ(run_control_plane_cycle(client_), CycleEnd::Wait);
    auto heartbeat = plane_.heartbeats().back();
    EXPECT_EQ(heartbeat.capabilities["modelsCached"], nlohmann::ordered_json::array()) << c.reason;
    // A blocked device still sends all seven contribution settings; only modelsCached is emptied.
    EXPECT_EQ(heartbeat.contribution.size(), 7u) << c.reason;
    EXPECT_TRUE(heartbeat.signature_verified) << c.reason;
  }
  // Sharing switched off or paused does not hide the models.
  data_.write("settings.json",
      "{\"shareCompute\":false,\"onlyWhilePluggedIn\":true,\"onlyWhileIdle\":true,\"maxGpuPercent\":40,"
      "\"maxStorageBytes\":21474836480,\"maxMonthlyBandwidthBytes\":53687091200,\"paused\":true}");
  // Sharing off and paused are not block reasons. The cached 8B model stays listed, and paused is
  // only reported in the contribution.
  ASSERT_EQ(run_control_plane_cycle(client_), CycleEnd::Wait);
  EXPECT_EQ(plane_.heartbeats().back().capabilities["modelsCached"], nlohmann::ordered_json::array({"qwen3-8b-q4"}));
  EXPECT_EQ(plane_.heartbeats().back().contribution["paused"], true);
}

TEST(ControlPlaneUrl, EnvironmentOverridesTheBuiltInDefault) {
  // A URL given from outside is used as given, trailing slash kept. One with invalid UTF-8 falls
  // back to the built-in default.
  EXPECT_EQ(control_plane_url(std::nullopt), build::kControlPlaneDefaultUrl);
  EXPECT_EQ(control_plane_url("http://127.0.0.1:9/base/"), "http://127.0.0.1:9/base/");
  EXPECT_EQ(control_plane_url("http://bad\xff"), build::kControlPlaneDefaultUrl);
}

TEST(ControlPlaneText, SignedTextAndBodyCarryTheSameCapabilities) {
  DeviceCapabilities capabilities{
      .chip = "Chip \"A\"\n", .memoryBytes = 17179869184ULL, .modelsCached = {"qwen3-8b-q4", "qwen3-4b-q4"}};
  // The signed text joins a prefix, the device id, the timestamp and the capabilities JSON with
  // '|'. The JSON escapes the quote and newline in chip.
  EXPECT_EQ(heartbeat_text("dev", 42, capabilities),
            "veska-heartbeat|dev|42|{\"chip\":\"Chip \\\"A\\\"\\n\",\"memoryBytes\":17179869184,"
            "\"modelsCached\":[\"qwen3-8b-q4\",\"qwen3-4b-q4\"]}");
  capabilities.gpu = "g";
  capabilities.region = "r";
  // gpu and region appear only when set, and the keys come out in alphabetical order. An empty
  // capabilities value gives just memoryBytes and modelsCached.
  EXPECT_EQ(capabilities_to_text(capabilities),
            "{\"chip\":\"Chip \\\"A\\\"\\n\",\"memoryBytes\":17179869184,\"gpu\":\"g\","
            "\"modelsCached\":[\"qwen3-8b-q4\",\"qwen3-4b-q4\"],\"region\":\"r\"}");
  EXPECT_EQ(capabilities_to_json(DeviceCapabilities{}).dump(), "{\"memoryBytes\":0,\"modelsCached\":[]}");
}

}  // namespace
