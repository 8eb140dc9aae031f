#include "lib/commands/command_families.h"
#include "lib/commands/command_registry.h"

namespace veska {

// Not wired yet: until bodies are added here, schedules_list, schedules_add and schedules_remove
// answer "{name} is not available yet".
void register_schedule_commands(CommandRegistry&) {}

}  // namespace veska
