#include "lib/commands/command_families.h"
#include "lib/commands/command_registry.h"

namespace veska {

// Not wired yet: until bodies are added here, the mcp_* commands
// answer "{name} is not available yet".
void register_mcp_commands(CommandRegistry&) {}

}  // namespace veska
