/*
 * Builds the error text a command replies with when no AppState is registered, naming that
 * command.
 */
#include "app/commands/command.h"

namespace veska {

std::string state_not_managed_text(std::string_view command) {
  return "state not managed for field `state` on command `" + std::string(command) +
         "`. You must call `.manage()` before using this command";
}

}  // namespace veska
