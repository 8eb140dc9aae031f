#pragma once
// The connector configuration: mcp.json and the records the page sees.
#include <filesystem>
#include <map>
#include <string>
#include <tuple>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/result.h"
#include "lib/records/host_event.h"
#include "lib/records/record.h"

namespace veska::mcp {

// One connector in mcp.json.
struct McpServerConfig {
  std::string command;
  std::vector<std::string> args;
  std::map<std::string, std::string> env;  // added to the server's environment
  bool enabled = true;

  bool operator==(const McpServerConfig&) const = default;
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

inline constexpr std::string_view kConfigFileName = "mcp.json";

// Sent, without a payload, once the connector list has been saved.
inline constexpr HostEvent<Unit> mcp_changed_event{"mcp-changed"};

// data_dir/mcp.json
std::filesystem::path mcp_config_file(const std::filesystem::path& data_dir);

// Never fails: a file that is missing or does not read as a whole holds no connectors.
McpConfig load_mcp_config(const std::filesystem::path& path);

// The connector list as a save found it and as it left it.
struct SavedMcpConfig {
  McpConfig before;  // nothing when the file did not read
  McpConfig after;
};

// Replaces the file with exactly the given connectors: ids trimmed, entries
// without an id or a command skipped, blank env values restored from the
// stored file, a later entry winning over an earlier one with the same id.
// Written whole through a temporary file, readable by the user only; a file
// that did not read is kept aside first (replace_store_file).
Result<SavedMcpConfig> save_mcp_config(const std::filesystem::path& path, const std::vector<McpServerEntry>& entries);

// Fills the entry's blank env values from the stored connector with its id.
void restore_blank_env(const McpConfig& stored, McpServerEntry& entry);

// The connector as the page sees it, env values blanked.
McpServerEntry to_server_entry(const std::string& id, const McpServerConfig& config);

// An entry from a page argument, in the object or the array form.
Result<McpServerEntry> read_mcp_server_entry(const nlohmann::json& value);

// The store text of mcp.json: pretty, args and env left out when empty,
// enabled only when false.
std::string write_mcp_config_text(const McpConfig& config);

}  // namespace veska::mcp

namespace veska {

template <>
struct RecordTraits<mcp::McpServerConfig> {
  static constexpr std::string_view name = "McpServerConfig";
  static constexpr auto members = std::tuple{
      member("command", &mcp::McpServerConfig::command),
      member("args", &mcp::McpServerConfig::args, Read::Default),
      member("env", &mcp::McpServerConfig::env, Read::Default),
      member("enabled", &mcp::McpServerConfig::enabled, Read::Default),
  };
};

template <>
struct RecordTraits<mcp::McpConfig> {
  static constexpr std::string_view name = "McpConfig";
  static constexpr auto members = std::tuple{member("mcpServers", &mcp::McpConfig::mcpServers)};
};

template <>
struct RecordTraits<mcp::McpServerEntry> {
  static constexpr std::string_view name = "McpServerEntry";
  static constexpr auto members = std::tuple{
      member("id", &mcp::McpServerEntry::id),
      member("command", &mcp::McpServerEntry::command),
      member("args", &mcp::McpServerEntry::args, Read::Default),
      member("env", &mcp::McpServerEntry::env, Read::Default),
      member("enabled", &mcp::McpServerEntry::enabled, Read::Default),
  };
};

}  // namespace veska
