#include "app/commands/command_families.h"
#include "app/commands/command_registry.h"
#include "app/host_config.h"
#include "lib/device.h"
#include "platform/environment.h"
#include "platform/probes.h"

namespace veska {

namespace {

HostState host_state(const AppState& state) {
  const platform::ProbeSystem& probes = state.config.probes;
  HostState host;
  host.onAcPower = platform::on_ac_power(probes);
  host.idleSeconds = platform::idle_seconds(probes);
  host.freeDiskBytes = platform::disk_free_bytes(state.data_dir, probes);
  return host;
}

// The two commands below are served without the application state, so they
// read their part of the host's configuration afresh, as start-up does.
HardwareInfo probe_hardware() {
  const platform::ProbeSystem probes = read_probe_system(platform::process_env);
  HardwareInfo hardware;
  hardware.chip = platform::cpu_name(probes);
  hardware.memoryBytes = platform::total_memory_bytes();
  hardware.platform = "linux";
  return hardware;
}

}  // namespace

void register_device_commands(CommandRegistry& registry) {
  registry.add("host_state", bind_command([](AppState& state) { return host_state(state); }, state_param));
  registry.add("probe_hardware", bind_command([] { return probe_hardware(); }));
  registry.add("get_device_info",
               bind_command([](AppState& state) { return get_device_info(state.data_dir); }, state_param));
  registry.add("sign_message",
               bind_command([](AppState& state, std::string message) { return sign_message(state.data_dir, message); },
                            state_param, arg<std::string>("message")));
  registry.add("get_control_plane_url",
               bind_command([] { return read_control_plane_url(platform::process_env); }));
}

}  // namespace veska
