#include "lib/commands/command_families.h"
#include "lib/commands/command_registry.h"

namespace veska {

// Not wired yet: until bodies are added here, host_state, probe_hardware, get_device_info, sign_message and get_control_plane_url
// answer "{name} is not available yet".
void register_device_commands(CommandRegistry&) {}

}  // namespace veska
