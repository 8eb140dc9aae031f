#pragma once
// The connector configuration: mcp.json and the records the page sees.
#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace veska::mcp {

// One connector in mcp.json.
struct McpServerConfig {
  std::string command;
  std::vector<std::string> args;
  std::map<std::string, std::string> env;  // added to the server's environment
  bool enabled = true;
};

// The content of mcp.json: connector id to its server, ids in ascending order.
struct McpConfig {
  std::map<std::string, McpServerConfig> mcpServers;
};

// One connector as the page sees it.
struct McpServerEntry {
  std::string id;
  std::string command;
  std::vector<std::string> args;
  std::map<std::string, std::string> env;
  bool enabled = true;
};

}  // namespace veska::mcp

#include <nlohmann/json.hpp>

#include "lib/result.h"

namespace veska::mcp {

// data_dir/mcp.json
std::filesystem::path mcp_config_file(const std::filesystem::path& data_dir);

// Never fails: a file that is missing or does not read as a whole holds no connectors.
McpConfig load_mcp_config(const std::filesystem::path& path);

// Replaces the file with exactly the given connectors: ids trimmed, entries
// without an id or a command skipped, blank env values restored from the
// stored file, a later entry winning over an earlier one with the same id.
Status save_mcp_config(const std::filesystem::path& path, const std::vector<McpServerEntry>& entries);

// Fills the entry's blank env values from the stored connector with its id.
void restore_blank_env(const McpConfig& stored, McpServerEntry& entry);

McpServerEntry to_server_entry(const std::string& id, const McpServerConfig& config);

// The pretty store text of a configuration.
std::string write_mcp_config_text(const McpConfig& config);

}  // namespace veska::mcp
