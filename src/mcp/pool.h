#pragma once
// The pool of live connections, one per connector id, kept in AppState so that
// a server started for a listing also serves the calls that follow. A
// connector is started by one operation at a time; the others that need it
// meanwhile wait for that start and share its outcome.
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "lib/app_state.h"
#include "lib/result.h"
#include "mcp/mcp_client.h"
#include "mcp/mcp_config.h"

namespace veska::mcp {

// Starts the server and performs the handshake within `limit`; a server that
// fails it is stopped.
Result<std::unique_ptr<McpClient>> connect_server(const McpServerConfig& config, std::chrono::milliseconds limit);

// The tools of every enabled connector, as McpToolInfo objects ({description,
// inputSchema, name, server}), connectors in ascending id order. Never fails:
// a connector that cannot be reached contributes nothing.
std::vector<nlohmann::json> list_all_tools(AppState& state, const std::filesystem::path& config_path);

// Runs one tool of one connector; the answer text or an error text.
Result<std::string> call_tool(AppState& state, const std::filesystem::path& config_path, const std::string& server,
                              const std::string& name, const nlohmann::json& arguments);

// Stops every pooled server (a request in progress on one returns at once)
// and empties the pool.
void clear_clients(AppState& state);

}  // namespace veska::mcp
