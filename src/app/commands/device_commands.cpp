/*
 * Declares the device family's commands, each reading what it needs from the registered AppState:
 * power, idle and disk readings through the configured probes, a hardware summary, the device
 * identity, message signing and the control-plane address. Only sign_message is keyed, as it is
 * the one handed the store key.
 */
#include "app/commands/command_families.h"
#include "lib/device.h"
#include "platform/probes.h"

namespace veska {

namespace {

HostState host_state(const AppState& state) {
  const platform::ProbeSystem& probes = state.config.probes;
  HostState host;
  host.onAcPower = platform::on_ac_power(probes);
  host.idleSeconds = platform::idle_seconds(probes);
  // Free space is measured where the data folder is, not at a fixed mount point.
  host.freeDiskBytes = platform::disk_free_bytes(state.data_dir, probes);
  return host;
}

HardwareInfo probe_hardware(const platform::ProbeSystem& probes) {
  HardwareInfo hardware;
  hardware.chip = platform::cpu_name(probes);
  hardware.memoryBytes = platform::total_memory_bytes();
  // Fixed here; only the processor name and memory size are probed.
  hardware.platform = "linux";
  return hardware;
}

}  // namespace

std::vector<Command> device_commands() {
  return {
      sync_command("host_state", [](AppState& state) { return host_state(state); }, state_param),
      sync_command("probe_hardware", [](AppState& state) { return probe_hardware(state.config.probes); },
                   state_param),
      sync_command("get_device_info", [](AppState& state) { return get_device_info(state.data_dir); }, state_param),
      keyed_sync_command("sign_message", [](AppState& state, std::string message) {
        return sign_message(state.data_dir, state.store_key, message);
      }, state_param, arg<std::string>("message")),
      sync_command("get_control_plane_url", [](AppState& state) { return state.config.control_plane_url; },
                   state_param),
  };
}

}  // namespace veska
