#include "lib/commands/command_families.h"
#include "lib/commands/command_registry.h"

namespace veska {

// Not wired yet: until bodies are added here, engine_status and start_engine
// answer "{name} is not available yet".
void register_engine_commands(CommandRegistry&) {}

}  // namespace veska
