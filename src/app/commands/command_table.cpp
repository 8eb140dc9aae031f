#include "app/commands/command_table.h"

#include <array>
#include <cstdint>

namespace veska {
namespace {

constexpr std::array<CommandEntry, 35> kCommands{{
    {"get_settings", CommandKind::Sync},
    {"set_settings", CommandKind::Sync},
    {"host_state", CommandKind::Sync},
    {"usage_get", CommandKind::Sync},
    {"usage_add_bytes", CommandKind::Sync},
    {"terms_accepted", CommandKind::Sync},
    {"accept_terms", CommandKind::Sync},
    {"get_provider_accounts", CommandKind::Sync},
    {"set_provider_accounts", CommandKind::Sync},
    {"engine_status", CommandKind::Sync},
    {"start_engine", CommandKind::Async},
    {"memory_read", CommandKind::Sync},
    {"memory_write", CommandKind::Sync},
    {"schedules_list", CommandKind::Sync},
    {"schedules_add", CommandKind::Sync},
    {"schedules_remove", CommandKind::Sync},
    {"agents_get", CommandKind::Sync},
    {"agents_save", CommandKind::Sync},
    {"org_get", CommandKind::Sync},
    {"org_set", CommandKind::Sync},
    {"org_clear", CommandKind::Sync},
    {"telegram_get_config", CommandKind::Sync},
    {"telegram_set_config", CommandKind::Sync},
    {"telegram_get_token", CommandKind::Sync},
    {"telegram_clear", CommandKind::Sync},
    {"get_device_info", CommandKind::Sync},
    {"probe_hardware", CommandKind::Sync},
    {"sign_message", CommandKind::Sync},
    {"get_control_plane_url", CommandKind::Sync},
    {"mcp_config_path", CommandKind::Sync},
    {"mcp_get_servers", CommandKind::Sync},
    {"mcp_set_servers", CommandKind::Sync},
    {"mcp_list_tools", CommandKind::Async},
    {"mcp_call_tool", CommandKind::Async},
    {"mcp_test_server", CommandKind::Async},
}};

constexpr std::size_t kMaxNameLength = 21;

// Bit n set when some command name has n characters.
constexpr std::uint32_t length_mask() {
  std::uint32_t mask = 0;
  for (const auto& entry : kCommands) mask |= 1u << entry.name.size();
  return mask;
}

constexpr std::uint32_t kLengths = length_mask();

}  // namespace

std::span<const CommandEntry> command_table() { return kCommands; }

const CommandEntry* find_command(std::string_view name) {
  if (name.size() > kMaxNameLength || (kLengths & (1u << name.size())) == 0) return nullptr;
  for (const auto& entry : kCommands)
    if (entry.name.size() == name.size() && entry.name == name) return &entry;
  return nullptr;
}

}  // namespace veska
