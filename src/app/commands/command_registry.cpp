/*
 * Holds the command bodies by name, one for each command of the table. The registry is built once,
 * on first use: each family adds its bodies through add, which refuses names outside the table and
 * second bodies, then every table entry is checked for a body. Any of these failures throws
 * std::logic_error from that first call.
 */
#include "app/commands/command_registry.h"

#include <stdexcept>

#include "app/commands/command_families.h"
#include "app/commands/command_table.h"

namespace veska {

void CommandRegistry::add(std::string_view name, CommandHandler handler) {
  if (find_command(name) == nullptr) throw std::logic_error("not a command: " + std::string(name));
  // emplace keeps the first body and reports false for a repeated name, which becomes the error.
  if (!handlers_.emplace(std::string(name), std::move(handler)).second)
    throw std::logic_error("command registered twice: " + std::string(name));
}

const CommandHandler* CommandRegistry::find(std::string_view name) const {
  auto it = handlers_.find(name);
  return it == handlers_.end() ? nullptr : &it->second;
}

const CommandRegistry& command_registry() {
  static const CommandRegistry registry = [] {
    CommandRegistry built;
    register_store_commands(built);
    register_schedule_commands(built);
    register_device_commands(built);
    register_engine_commands(built);
    register_mcp_commands(built);
    // Every command of the table has a body; a missing one is a build mistake.
    for (const auto& entry : command_table()) {
      if (built.find(entry.name) == nullptr)
        throw std::logic_error("command " + std::string(entry.name) + " has no body");
    }
    return built;
  }();
  return registry;
}

std::string state_not_managed_text(std::string_view command) {
  return "state not managed for field `state` on command `" + std::string(command) +
         "`. You must call `.manage()` before using this command";
}

}  // namespace veska
