/*
 * Registration of the store command family; it adds nothing to the registry it is given.
 */
#include "lib/commands/command_families.h"
#include "lib/commands/command_registry.h"

namespace veska {

void register_store_commands(CommandRegistry&) {}

}  // namespace veska
