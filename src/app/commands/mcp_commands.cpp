// The MCP commands: connector configuration (sync) and listing, calling and
// testing tools (async; their work runs on the blocking pool).
#include <exception>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/app_state.h"
#include "app/commands/command_families.h"
#include "app/commands/command_registry.h"
#include "mcp/mcp_config.h"
#include "mcp/pool.h"
#include "mcp/server_test.h"
#include "platform/runtime.h"
#include "platform/utf8.h"

namespace veska {

namespace {

using nlohmann::json;

// Runs `job` on the blocking pool and waits for it. A job that ends by an
// exception gives its text as the error.
template <class T, class Job>
Result<T> run_blocking(Job job) {
  auto promise = std::make_shared<std::promise<Result<T>>>();
  auto outcome = promise->get_future();
  platform::spawn_blocking([promise, job = std::move(job)]() mutable {
    try {
      promise->set_value(job());
    } catch (const std::exception& error) {
      promise->set_value(make_error(std::string("MCP task failed: ") + error.what()));
    } catch (...) {
      promise->set_value(make_error("MCP task failed"));
    }
  });
  return outcome.get();
}

Result<AppState*> app_state(const platform::AppHandle& app, std::string_view command) {
  AppState* state = app ? app.try_state<AppState>() : nullptr;
  if (state == nullptr) return make_error(state_not_managed_text(command));
  return state;
}

std::string mcp_config_path(AppState& state) { return platform::to_valid_utf8(mcp::mcp_config_file(state.data_dir).string()); }

std::vector<mcp::McpServerEntry> mcp_get_servers(AppState& state) {
  auto config = mcp::load_mcp_config(mcp::mcp_config_file(state.data_dir));
  std::vector<mcp::McpServerEntry> entries;
  for (const auto& [id, server] : config.mcpServers) entries.push_back(mcp::to_server_entry(id, server));
  return entries;
}

Status mcp_set_servers(const platform::AppHandle& app, const std::vector<mcp::McpServerEntry>& servers) {
  auto state = app_state(app, "mcp_set_servers");
  if (!state) return std::move(state).take_error();
  if (auto saved = mcp::save_mcp_config(mcp::mcp_config_file((*state)->data_dir), servers); !saved) return saved;
  // Stopping the pooled servers also ends any request still waiting on one,
  // so this never holds the window for long.
  mcp::clear_clients(**state);
  try {
    app.emit_event("mcp-changed", "null");
  } catch (...) {
    // The page may be gone; the save stands.
  }
  return ok_status();
}

std::vector<json> mcp_list_tools(const platform::AppHandle& app) {
  auto state = app_state(app, "mcp_list_tools");
  if (!state) return {};
  AppState* shared = *state;
  auto listed = run_blocking<std::vector<json>>(
      [shared] { return Result<std::vector<json>>(mcp::list_all_tools(*shared, mcp::mcp_config_file(shared->data_dir))); });
  return listed ? std::move(listed).value() : std::vector<json>{};
}

Result<std::string> mcp_call_tool(const platform::AppHandle& app, std::string server, std::string name, json args) {
  auto state = app_state(app, "mcp_call_tool");
  if (!state) return std::move(state).take_error();
  AppState* shared = *state;
  return run_blocking<std::string>([shared, server = std::move(server), name = std::move(name),
                                    args = std::move(args)] {
    return mcp::call_tool(*shared, mcp::mcp_config_file(shared->data_dir), server, name, args);
  });
}

mcp::McpTestResult mcp_test_server(const platform::AppHandle& app, mcp::McpServerEntry server) {
  auto state = app_state(app, "mcp_test_server");
  if (!state) return {false, {}, state.error()};
  AppState* shared = *state;
  auto tested = run_blocking<mcp::McpTestResult>([shared, server = std::move(server)] {
    return Result<mcp::McpTestResult>(
        mcp::test_server(mcp::mcp_config_file(shared->data_dir), server, shared->mcp_limits));
  });
  if (!tested) return {false, {}, tested.error()};
  return std::move(tested).value();
}

}  // namespace

void register_mcp_commands(CommandRegistry& registry) {
  registry.add("mcp_config_path", bind_command(mcp_config_path, state_param));
  registry.add("mcp_get_servers", bind_command(mcp_get_servers, state_param));
  registry.add("mcp_set_servers",
               bind_command(mcp_set_servers, app_param, arg<std::vector<mcp::McpServerEntry>>("servers")));
  registry.add("mcp_list_tools", bind_command(mcp_list_tools, app_param));
  registry.add("mcp_call_tool", bind_command(mcp_call_tool, app_param, arg<std::string>("server"),
                                             arg<std::string>("name"), arg<json>("args")));
  registry.add("mcp_test_server", bind_command(mcp_test_server, app_param, arg<mcp::McpServerEntry>("server")));
}

}  // namespace veska
