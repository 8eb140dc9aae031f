#pragma once
// The application's commands: every name the page may call, and whether it
// runs in turn with the other synchronous commands, one at a time (Sync), or
// as a task of its own that may overlap others (Async).
#include <span>
#include <string_view>

namespace veska {

enum class CommandKind { Sync, Async };

struct CommandEntry {
  std::string_view name;
  CommandKind kind;
};

// All 35 commands.
std::span<const CommandEntry> command_table();

// The command with exactly this name (byte for byte, case-sensitive), or
// nullptr. Only some name lengths hold commands; others are rejected before
// any comparison.
const CommandEntry* find_command(std::string_view name);

}  // namespace veska
