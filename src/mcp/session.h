#pragma once
// Line-delimited JSON-RPC 2.0 over a server's stdin and stdout: the handshake,
// tools/list and tools/call. The host only asks; it answers nothing.
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/result.h"
#include "mcp/mcp_client.h"

namespace veska::mcp {

// Sends one request and waits for the reply with its id, skipping up to 1000
// other lines. Every wait ends by `deadline`; a request that misses it marks
// the client timed out.
Result<nlohmann::json> send_request(McpClient& client, const std::string& method, const nlohmann::json& params,
                                    Deadline deadline);

// Performs the handshake on a new connection.
Status initialize_client(McpClient& client, Deadline deadline);

// Performs the handshake over the two pipe ends (which the client takes).
Result<std::unique_ptr<McpClient>> initialize_session(int stdin_fd, int stdout_fd, Deadline deadline);

// The server's tool objects (only the first page).
Result<std::vector<nlohmann::json>> list_server_tools(McpClient& client, Deadline deadline);

// Runs one tool; the answer is its text content, or the whole result as JSON.
Result<std::string> call_server_tool(McpClient& client, const std::string& name, const nlohmann::json& arguments,
                                     Deadline deadline);

std::vector<std::string> tool_names(const std::vector<nlohmann::json>& tools);
std::vector<std::string> content_texts(const nlohmann::json& items);

}  // namespace veska::mcp
