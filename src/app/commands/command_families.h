#pragma once
// One registration function per command family, each defined in the family's
// own file. To wire a family, fill in the body of its function (see
// command_registry.h); nothing else needs to change.
namespace veska {

class CommandRegistry;

// app/commands/store_commands.cpp: settings, usage, terms, accounts, memory,
// agents, organisation, Telegram.
void register_store_commands(CommandRegistry& registry);
// app/commands/schedule_commands.cpp: schedules_list, schedules_add, schedules_remove.
void register_schedule_commands(CommandRegistry& registry);
// app/commands/device_commands.cpp: host_state, probe_hardware, get_device_info,
// sign_message, get_control_plane_url.
void register_device_commands(CommandRegistry& registry);
// app/commands/engine_commands.cpp: engine_status, start_engine.
void register_engine_commands(CommandRegistry& registry);
// app/commands/mcp_commands.cpp: mcp_config_path, mcp_get_servers, mcp_set_servers,
// mcp_list_tools, mcp_call_tool, mcp_test_server.
void register_mcp_commands(CommandRegistry& registry);

}  // namespace veska
