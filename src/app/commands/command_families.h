#pragma once
// One function per command family, each defined in the family's own file and
// returning the declarations of its commands (see command.h). A new command is
// declared in its family and nowhere else; the table takes every family.
#include <vector>

#include "app/commands/command.h"

namespace veska {

// app/commands/store_commands.cpp: settings, usage, terms, accounts, memory,
// agents, organisation, Telegram.
std::vector<Command> store_commands();
// app/commands/schedule_commands.cpp: schedules_list, schedules_add, schedules_remove,
// schedules_record_run.
std::vector<Command> schedule_commands();
// app/commands/device_commands.cpp: host_state, probe_hardware, get_device_info,
// sign_message, get_control_plane_url.
std::vector<Command> device_commands();
// app/commands/engine_commands.cpp: engine_status, start_engine.
std::vector<Command> engine_commands();
// app/commands/mcp_commands.cpp: mcp_config_path, mcp_get_servers, mcp_set_servers,
// mcp_list_tools, mcp_call_tool, mcp_cancel_call, mcp_test_server.
std::vector<Command> mcp_commands();

}  // namespace veska
