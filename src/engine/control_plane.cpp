/*
 * Registers this device with the control plane and sends it signed heartbeats, one cycle at a
 * time, without end. A cycle loads or creates the device key, describes the machine, registers
 * when no device id is stored (saving the id the reply names), then signs and posts a heartbeat. A
 * 404 to the heartbeat deletes the stored id and ends the cycle with RegisterNow. ControlPlaneLoop
 * honours that by skipping the 60-second sleep, but never twice in a row.
 */
#include "engine/control_plane.h"

#include <algorithm>

#include "base/json_input.h"
#include "build_settings.h"
#include "engine/local_engine.h"
#include "engine/model_catalog.h"
#include "lib/device.h"
#include "lib/records/user_records.h"
#include "lib/stores/stores.h"
#include "platform/files.h"
#include "platform/http.h"

namespace veska {

namespace fs = std::filesystem;

namespace {

// Less than a minute since the last input, or an idle time the system cannot report, counts as in
// use.
constexpr std::uint64_t kIdleBeforeContributingMs = 60'000;
constexpr const char* kPlatformName = "linux";

Result<platform::http::Response> post_json(const ControlPlaneClient& client, const std::string& path,
                                           std::string body) {
  platform::http::Request request{
      .method = "POST",
      .url = client.base_url + path,
      .headers = {{"Content-Type", "application/json"}},
      .body = std::move(body),
      .time_limit = client.request_limit,
  };
  return platform::http::send(request);
}

// The device id from a registration reply: a non-empty JSON string `deviceId`.
std::optional<std::string> registered_device_id(const std::string& reply_body) {
  auto reply = parse_json_value(reply_body);
  if (!reply || !reply->is_object()) return std::nullopt;
  auto it = reply->find("deviceId");
  if (it == reply->end() || !it->is_string()) return std::nullopt;
  auto id = it->get<std::string>();
  if (id.empty()) return std::nullopt;
  return id;
}

// A clock reading below zero becomes 0 instead of wrapping to a huge unsigned timestamp.
std::uint64_t now_ms(const platform::Clock& clock) {
  return static_cast<std::uint64_t>(std::max<std::int64_t>(0, clock.now_ms()));
}

}  // namespace

std::string control_plane_url(const std::optional<std::string>& configured) {
  // Text that to_valid_utf8 leaves unchanged was already valid; a value with bad bytes falls back
  // to the default rather than being repaired.
  if (configured && platform::to_valid_utf8(*configured) == *configured) return *configured;
  return build::kControlPlaneDefaultUrl;
}

nlohmann::json capabilities_to_json(const DeviceCapabilities& capabilities) {
  // The signed record read back: the body's object orders its keys itself.
  auto object = parse_json_value(capabilities_to_text(capabilities));
  // Text that fails to parse is sent as an empty object.
  return object ? std::move(object).value() : nlohmann::json::object();
}

// Declaration order, as the record writes it: this text is what the signature covers.
std::string capabilities_to_text(const DeviceCapabilities& capabilities) { return write_record_compact(capabilities); }

std::string heartbeat_text(const std::string& device_id, std::uint64_t timestamp,
                           const DeviceCapabilities& capabilities) {
  // For device "abc" at 5000 ms this gives "veska-heartbeat|abc|5000|" followed by the compact
  // capabilities record.
  return "veska-heartbeat|" + device_id + "|" + std::to_string(timestamp) + "|" + capabilities_to_text(capabilities);
}

std::optional<std::string> contribution_block_reason(const fs::path& data_dir, const platform::ProbeSystem& probes) {
  const ContributionSettings settings = load_settings(data_dir);
  const bool on_mains = platform::on_ac_power(probes);
  const auto idle = platform::idle_milliseconds(probes);
  const bool in_use = !idle || *idle < kIdleBeforeContributingMs;
  // Power is checked before idleness, so a busy machine on battery reports "on battery".
  if (settings.onlyWhilePluggedIn && !on_mains) return "on battery";
  if (settings.onlyWhileIdle && in_use) return "in use";
  const Usage usage = load_usage(data_dir);
  // Bandwidth blocks once it reaches the limit, while storage blocks only above it: with both
  // limits at 100, 100 bytes served blocks but 100 bytes of models does not.
  if (usage.bytesServed >= settings.maxMonthlyBandwidthBytes) return "monthly bandwidth limit reached";
  if (usage.modelBytes > settings.maxStorageBytes) return "storage limit exceeded";
  return std::nullopt;
}

CycleEnd run_control_plane_cycle(const ControlPlaneClient& client) {
  const fs::path& dir = client.engine->data_dir;
  DeviceCapabilities capabilities;
  // Cached models are announced only while contributing is allowed; otherwise the list stays
  // empty.
  if (!contribution_block_reason(dir, *client.probes)) capabilities.modelsCached = cached_model_ids(*client.engine);
  // Without the device's own key (sealed with another store key, say) the
  // cycle waits rather than registering a new identity.
  auto loaded_key = load_or_create_device_key(dir, *client.store_key);
  if (!loaded_key) return CycleEnd::Wait;
  const DeviceKey& key = *loaded_key;
  capabilities.chip = platform::cpu_name(*client.probes);
  capabilities.memoryBytes = platform::total_memory_bytes();
  const ContributionSettings settings = load_settings(dir);
  const std::string public_key = base64url_encode(key.public_key());

  auto stored_id = read_device_id(dir);
  // A device id that cannot be read stays: registering again would write over it.
  if (!stored_id) return CycleEnd::Wait;
  // An id file that reads fine but does not exist gives nullopt here, which is what leads to
  // registration.
  std::optional<std::string> device_id = std::move(stored_id).value();
  if (!device_id) {
    const nlohmann::json registration = {
        {"appVersion", build::kVersion},
        {"platform", kPlatformName},
        {"publicKey", public_key},
        {"role", "node"},
    };
    auto reply = post_json(client, "/v1/devices/register", registration.dump());
    if (!reply) return CycleEnd::Wait;
    // The status is not examined: a body with a device id is a registration.
    device_id = registered_device_id(reply->body);
    if (!device_id) return CycleEnd::Wait;
    (void)platform::write_file(dir / kDeviceIdFile, *device_id);
  }

  const std::uint64_t timestamp = now_ms(*client.clock);
  // The signed text and the body's capabilities both come from capabilities_to_text, so the
  // service can rebuild exactly what was signed.
  const Ed25519Signature signature = key.sign(heartbeat_text(*device_id, timestamp, capabilities));
  const nlohmann::json heartbeat = {
      {"capabilities", capabilities_to_json(capabilities)},
      {"contribution", contribution_to_json(settings)},
      {"deviceId", *device_id},
      {"signature", base64url_encode(signature)},
      {"timestamp", timestamp},
  };
  auto reply = post_json(client, "/v1/devices/heartbeat", heartbeat.dump());
  if (!reply) return CycleEnd::Wait;
  // A 404 means the service no longer knows this id; deleting the file makes the next cycle
  // register again.
  if (reply->status == 404) {
    (void)platform::remove_file_if_exists(dir / kDeviceIdFile);
    return CycleEnd::RegisterNow;
  }
  return CycleEnd::Wait;
}

void ControlPlaneLoop::step() {
  const CycleEnd end = run_control_plane_cycle(client_);
  // The first RegisterNow returns without sleeping; a second one in a row falls through, resets
  // the flag and sleeps like Wait.
  if (end == CycleEnd::RegisterNow && !registered_at_once_) {
    registered_at_once_ = true;
    return;
  }
  registered_at_once_ = false;
  client_.clock->sleep_for(kControlPlaneCycle);
}

void run_control_plane(ControlPlaneClient client) {
  ControlPlaneLoop loop(std::move(client));
  for (;;) loop.step();
}

}  // namespace veska
