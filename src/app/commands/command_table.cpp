/*
 * Gathers every family's declarations into one table and looks commands up by name. The
 * constructor checks each declaration and records which name lengths occur, so find can refuse
 * most unknown names with one bit test before comparing strings. The table is built once, on first
 * use of command_table.
 */
#include "app/commands/command_table.h"

#include <set>
#include <stdexcept>

#include "app/commands/command_families.h"

namespace veska {

namespace {

constexpr std::size_t kLengthBits = 64;

std::vector<Command> every_family() {
  std::vector<Command> all;
  for (auto family : {store_commands, schedule_commands, device_commands, engine_commands, mcp_commands}) {
    for (Command& command : family()) all.push_back(std::move(command));
  }
  return all;
}

}  // namespace

CommandTable::CommandTable(std::vector<Command> commands) : commands_(std::move(commands)) {
  std::set<std::string_view> names;
  for (const Command& command : commands_) {
    const std::string name(command.name);
    // A name must fit the 64-bit length mask; 64 or more characters would shift past bit 63.
    if (name.empty() || name.size() >= kLengthBits) throw std::logic_error("not a command name: `" + name + "`");
    if (!names.insert(command.name).second) throw std::logic_error("command declared twice: " + name);
    if (!command.handler) throw std::logic_error("command " + name + " has no body");
    lengths_ |= std::uint64_t{1} << name.size();
    max_length_ = std::max(max_length_, name.size());
  }
}

const Command* CommandTable::find(std::string_view name) const {
  // E.g. names of 9 and 12 characters set bits 9 and 12, so a 10-character name is refused without
  // a comparison; the max_length_ test comes first and keeps the shift below 64.
  if (name.size() > max_length_ || (lengths_ & (std::uint64_t{1} << name.size())) == 0) return nullptr;
  for (const auto& command : commands_)
    if (command.name.size() == name.size() && command.name == name) return &command;
  return nullptr;
}

const CommandTable& command_table() {
  static const CommandTable table(every_family());
  return table;
}

const Command* find_command(std::string_view name) { return command_table().find(name); }

}  // namespace veska
