#pragma once
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include <nlohmann/json.hpp>

#include "lib/records/record.h"
#include "platform/probes.h"
#include "platform/protect.h"
#include "platform/runtime.h"

namespace veska {

struct LocalEngine;

inline constexpr const char* kControlPlaneUrlVariable = "VESKA_CONTROL_PLANE_URL";
inline constexpr std::chrono::seconds kControlPlaneCycle{60};
// No request to the control plane may hold the task longer than this.
inline constexpr std::chrono::seconds kControlPlaneRequestLimit{60};

// The configured address (VESKA_CONTROL_PLANE_URL) when set and valid UTF-8,
// used unchanged; otherwise the built-in default.
std::string control_plane_url(const std::optional<std::string>& configured);

// The machine as the heartbeat describes it.
struct DeviceCapabilities {
  std::optional<std::string> chip;
  std::uint64_t memoryBytes = 0;
  std::optional<std::string> gpu;
  std::vector<std::string> modelsCached;
  std::optional<std::string> region;
};

template <>
struct RecordTraits<DeviceCapabilities> {
  static constexpr std::string_view name = "DeviceCapabilities";
  static constexpr auto members = std::tuple{
      member("chip", &DeviceCapabilities::chip),
      member("memoryBytes", &DeviceCapabilities::memoryBytes),
      member("gpu", &DeviceCapabilities::gpu),
      member("modelsCached", &DeviceCapabilities::modelsCached),
      member("region", &DeviceCapabilities::region),
  };
};

// The JSON object of the heartbeat body (absent members left out).
nlohmann::json capabilities_to_json(const DeviceCapabilities& capabilities);
// Compact JSON, members in declaration order: the last field of the signed text.
std::string capabilities_to_text(const DeviceCapabilities& capabilities);
// "veska-heartbeat|<device id>|<timestamp>|<capabilities>".
std::string heartbeat_text(const std::string& device_id, std::uint64_t timestamp,
                           const DeviceCapabilities& capabilities);

// Why the machine may not contribute right now ("on battery", "in use",
// "monthly bandwidth limit reached", "storage limit exceeded"), or nothing.
std::optional<std::string> contribution_block_reason(const std::filesystem::path& data_dir,
                                                     const platform::ProbeSystem& probes);

// What one run of the control-plane loop works with.
struct ControlPlaneClient {
  const LocalEngine* engine = nullptr;
  // Seals the device's key (see load_or_create_device_key).
  platform::StoreKey* store_key = nullptr;
  std::string base_url;
  platform::Clock* clock = &platform::system_clock();
  const platform::ProbeSystem* probes = &platform::real_system();
  std::chrono::milliseconds request_limit = kControlPlaneRequestLimit;
};

enum class CycleEnd {
  Wait,         // sleep the cycle's 60 seconds before the next one
  RegisterNow,  // the control plane forgot the device: register again at once
};

// One cycle: registration when there is no device id, then the signed heartbeat.
CycleEnd run_control_plane_cycle(const ControlPlaneClient& client);

// The loop, one step at a time. After a RegisterNow the next cycle starts at
// once, but only once in a row, so a failing service never sees a busy loop.
class ControlPlaneLoop {
 public:
  explicit ControlPlaneLoop(ControlPlaneClient client) : client_(std::move(client)) {}
  // One cycle, then the 60-second sleep unless the next cycle is due at once.
  void step();

 private:
  ControlPlaneClient client_;
  bool registered_at_once_ = false;
};

// Cycles without end.
[[noreturn]] void run_control_plane(ControlPlaneClient client);

}  // namespace veska
