#pragma once
// The application's commands, looked up by name: every name the page may call,
// each with its kind, arguments and body, as the families declare them.
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "app/commands/command.h"

namespace veska {

class CommandTable {
 public:
  // A name declared twice, an empty name or a command without a body is a
  // programming error (std::logic_error).
  explicit CommandTable(std::vector<Command> commands);

  std::span<const Command> commands() const { return commands_; }

  // The command with exactly this name (byte for byte, case-sensitive), or
  // nullptr. Only some name lengths hold commands; others are rejected before
  // any comparison.
  const Command* find(std::string_view name) const;

 private:
  std::vector<Command> commands_;
  std::size_t max_length_ = 0;
  // Bit n set when some command name has n characters.
  std::uint64_t lengths_ = 0;
};

// The table of every family's commands (command_families.h), built on first use.
const CommandTable& command_table();

// command_table().find(name).
const Command* find_command(std::string_view name);

}  // namespace veska
