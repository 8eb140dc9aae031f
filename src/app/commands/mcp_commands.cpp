// The MCP commands: connector configuration (sync) and listing, calling and
// testing tools (async).
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/app_state.h"
#include "app/commands/command_families.h"
#include "mcp/connector_check.h"
#include "mcp/mcp_config.h"
#include "mcp/pool.h"
#include "platform/utf8.h"

namespace veska {

namespace {

using nlohmann::json;

std::string mcp_config_path(AppState& state) { return platform::to_valid_utf8(mcp::mcp_config_file(state.data_dir).string()); }

std::vector<mcp::McpServerEntry> mcp_get_servers(AppState& state) {
  auto config = mcp::load_mcp_config(mcp::mcp_config_file(state.data_dir));
  std::vector<mcp::McpServerEntry> entries;
  for (const auto& [id, server] : config.mcpServers) entries.push_back(mcp::to_server_entry(id, server));
  return entries;
}

Status mcp_set_servers(AppState& state, const platform::AppHandle& app,
                       const std::vector<mcp::McpServerEntry>& servers) {
  auto saved = mcp::save_mcp_config(mcp::mcp_config_file(state.data_dir), servers);
  if (!saved) return std::move(saved).take_error();
  // Only the servers whose connectors changed go, each once its call in
  // progress has ended (not here: this never waits for a server).
  mcp::release_changed_clients(state.mcp, saved->before, saved->after);
  // Sending only queues the event (a page that is gone drops it); it cannot
  // fail short of memory, which the dispatcher reports.
  emit(app, mcp::mcp_changed_event);
  return ok_status();
}

// The ones below are asynchronous: they wait on servers, on the command
// task runner, each within its own limit.
std::vector<mcp::McpToolInfo> mcp_list_tools(AppState& state) {
  return mcp::list_all_tools(state.mcp, mcp::mcp_config_file(state.data_dir));
}

Result<std::string> mcp_call_tool(AppState& state, std::string server, std::string name, json args,
                                  std::optional<std::string> call_id) {
  return mcp::call_tool(state.mcp, mcp::mcp_config_file(state.data_dir), server, name, args, call_id.value_or(""));
}

// Asynchronous too: telling a busy server may wait a moment for its pipe.
Status mcp_cancel_call(AppState& state, std::string call_id) {
  mcp::cancel_call(state.mcp, call_id);
  return ok_status();
}

mcp::McpTestResult mcp_test_server(AppState& state, mcp::McpServerEntry server) {
  return mcp::check_connector(mcp::mcp_config_file(state.data_dir), server, state.mcp.limits,
                              state.config.search_path);
}

}  // namespace

std::vector<Command> mcp_commands() {
  return {
      sync_command("mcp_config_path", mcp_config_path, state_param),
      sync_command("mcp_get_servers", mcp_get_servers, state_param),
      sync_command("mcp_set_servers", mcp_set_servers, state_param, app_param,
                   arg<std::vector<mcp::McpServerEntry>>("servers")),
      async_command("mcp_list_tools", mcp_list_tools, state_param),
      async_command("mcp_call_tool", mcp_call_tool, state_param, arg<std::string>("server"), arg<std::string>("name"),
                    arg<json>("args"), arg<std::optional<std::string>>("callId")),
      async_command("mcp_cancel_call", mcp_cancel_call, state_param, arg<std::string>("callId")),
      async_command("mcp_test_server", mcp_test_server, state_param, arg<mcp::McpServerEntry>("server")),
  };
}

}  // namespace veska
