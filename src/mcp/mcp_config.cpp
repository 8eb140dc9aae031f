/*
 * Reads and writes mcp.json and converts between stored connectors and the entries the page sees.
 * Env values never go to the page: to_server_entry blanks them, and restore_blank_env fills blanks
 * back from the stored file, so a blank value keeps the stored one. save_mcp_config reads, merges
 * and writes under one store lock, so a save restores blanks from what the previous save left.
 * Loading never fails; an unreadable file reads as no connectors.
 */
#include "mcp/mcp_config.h"

#include "lib/stores/json_store.h"
#include "lib/stores/store_file.h"
#include "lib/stores/store_limits.h"
#include "lib/stores/store_lock.h"
#include "mcp/text.h"
#include "platform/files.h"

namespace veska::mcp {

std::filesystem::path mcp_config_file(const std::filesystem::path& data_dir) { return data_dir / kConfigFileName; }

McpConfig load_mcp_config(const std::filesystem::path& path) {
  // Reading is capped at kMaxStoreFileBytes; a missing, larger or unreadable file gives an empty
  // configuration.
  auto text = platform::read_text_file(path, kMaxStoreFileBytes);
  if (!text) return {};
  auto config = read_record_text<McpConfig>(*text);
  // A file that does not parse as a whole is ignored whole, not in part.
  return config ? std::move(config).value() : McpConfig{};
}

std::string write_mcp_config_text(const McpConfig& config) {
  JsonWriter writer(JsonLayout::Pretty);
  writer.begin_object();
  writer.key("mcpServers");
  writer.begin_object();
  // The map yields ids in ascending order, so the same configuration always writes the same text.
  for (const auto& [id, server] : config.mcpServers) {
    writer.key(id);
    writer.begin_object();
    writer.key("command");
    writer.string_value(server.command);
    if (!server.args.empty()) {
      writer.key("args");
      write_record(writer, server.args);
    }
    if (!server.env.empty()) {
      writer.key("env");
      write_record(writer, server.env);
    }
    if (!server.enabled) {
      writer.key("enabled");
      writer.bool_value(false);
    }
    writer.end_object();
  }
  writer.end_object();
  writer.end_object();
  return writer.take();
}

Result<McpServerEntry> read_mcp_server_entry(const nlohmann::json& value) {
  return read_record_value<McpServerEntry>(value);
}

void restore_blank_env(const McpConfig& stored, McpServerEntry& entry) {
  auto found = stored.mcpServers.find(entry.id);
  // Without a stored connector of this id, or with no stored env, the entry's blanks stay blank.
  if (found == stored.mcpServers.end() || found->second.env.empty()) return;
  for (auto& [name, value] : entry.env) {
    // Only blank values are filled, and only names the entry already has: entry {A:"", B:"x"} with
    // stored {A:"s", C:"t"} becomes {A:"s", B:"x"}.
    if (!value.empty()) continue;
    auto kept = found->second.env.find(name);
    if (kept != found->second.env.end()) value = kept->second;
  }
}

Result<SavedMcpConfig> save_mcp_config(const std::filesystem::path& path, const std::vector<McpServerEntry>& entries) {
  // Blank values are taken from the file as it is now, not as an earlier save left it.
  std::lock_guard lock(store_lock(path.filename().string()));
  auto read = read_store<McpConfig>(path.parent_path(), path.filename().string());
  // A stored file that did not read restores nothing, so blank values are written blank.
  McpConfig stored = read ? *read : McpConfig{};
  McpConfig config;
  for (const auto& entry : entries) {
    std::string_view id = trim_unicode_space(entry.id);
    // An id or command that is empty after trimming leaves the entry out.
    if (id.empty() || trim_unicode_space(entry.command).empty()) continue;
    McpServerEntry copy = entry;
    copy.id = std::string(id);
    restore_blank_env(stored, copy);
    // Keyed by trimmed id, so a later entry with the same id overwrites an earlier one.
    config.mcpServers[copy.id] = McpServerConfig{copy.command, copy.args, copy.env, copy.enabled};
  }
  // Written whole through a temporary file, 0600: env values are secrets.
  if (auto written = replace_store_file(path, write_mcp_config_text(config), read_outcome(read)); !written) {
    return std::move(written).take_error();
  }
  return SavedMcpConfig{.before = std::move(stored), .after = std::move(config)};
}

McpServerEntry to_server_entry(const std::string& id, const McpServerConfig& config) {
  McpServerEntry entry{id, config.command, config.args, {}, config.enabled};
  // The names stay and the values are blanked, so the page sees which variables are set without
  // seeing the secrets.
  for (const auto& [name, value] : config.env) entry.env[name] = "";
  return entry;
}

}  // namespace veska::mcp
