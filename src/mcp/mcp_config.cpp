#include "mcp/mcp_config.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <iterator>

#include "platform/os_error.h"

namespace veska::mcp {

namespace {

using nlohmann::json;
using nlohmann::ordered_json;

// Writes through a temporary file in the same folder, so a crash never leaves
// a torn file; 0600, since env values are secrets.
Status write_file_atomically(const std::filesystem::path& path, const std::string& text) {
  std::string temp = path.string() + ".tmp";
  int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return make_error(platform::os_error_text(errno));
  ::fchmod(fd, 0600);
  std::size_t done = 0;
  while (done < text.size()) {
    ssize_t count = ::write(fd, text.data() + done, text.size() - done);
    if (count < 0) {
      if (errno == EINTR) continue;
      int error = errno;
      ::close(fd);
      ::unlink(temp.c_str());
      return make_error(platform::os_error_text(error));
    }
    done += static_cast<std::size_t>(count);
  }
  if (::fsync(fd) != 0 || ::close(fd) != 0) {
    int error = errno;
    ::unlink(temp.c_str());
    return make_error(platform::os_error_text(error));
  }
  if (::rename(temp.c_str(), path.c_str()) != 0) {
    int error = errno;
    ::unlink(temp.c_str());
    return make_error(platform::os_error_text(error));
  }
  return ok_status();
}

std::string_view trim_unicode_space(std::string_view text) {
  // ASCII white space plus the common Unicode spaces written as UTF-8.
  static const std::string_view kSpaces[] = {" ", "\t", "\n", "\v", "\f", "\r", "\xC2\x85", "\xC2\xA0",
                                             "\xE1\x9A\x80", "\xE2\x80\x80", "\xE2\x80\x81", "\xE2\x80\x82",
                                             "\xE2\x80\x83", "\xE2\x80\x84", "\xE2\x80\x85", "\xE2\x80\x86",
                                             "\xE2\x80\x87", "\xE2\x80\x88", "\xE2\x80\x89", "\xE2\x80\x8A",
                                             "\xE2\x80\xA8", "\xE2\x80\xA9", "\xE2\x80\xAF", "\xE2\x81\x9F",
                                             "\xE3\x80\x80"};
  bool trimmed = true;
  while (trimmed && !text.empty()) {
    trimmed = false;
    for (auto space : kSpaces) {
      if (text.starts_with(space)) {
        text.remove_prefix(space.size());
        trimmed = true;
      }
      if (text.ends_with(space)) {
        text.remove_suffix(space.size());
        trimmed = true;
      }
    }
  }
  return text;
}

}  // namespace

std::filesystem::path mcp_config_file(const std::filesystem::path& data_dir) { return data_dir / "mcp.json"; }

McpConfig load_mcp_config(const std::filesystem::path& path) {
  std::ifstream file(path, std::ios::binary);
  if (!file) return {};
  std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  if (text.starts_with("\xEF\xBB\xBF")) return {};
  json root = json::parse(text, nullptr, false);
  if (root.is_discarded() || !root.is_object()) return {};
  auto servers = root.find("mcpServers");
  if (servers == root.end() || !servers->is_object()) return {};
  McpConfig config;
  for (const auto& [id, value] : servers->items()) {
    if (!value.is_object()) return {};
    McpServerConfig server;
    auto command = value.find("command");
    if (command == value.end() || !command->is_string()) return {};
    server.command = command->get<std::string>();
    if (auto args = value.find("args"); args != value.end()) {
      if (!args->is_array()) return {};
      for (const auto& arg : *args) {
        if (!arg.is_string()) return {};
        server.args.push_back(arg.get<std::string>());
      }
    }
    if (auto env = value.find("env"); env != value.end()) {
      if (!env->is_object()) return {};
      for (const auto& [name, item] : env->items()) {
        if (!item.is_string()) return {};
        server.env[name] = item.get<std::string>();
      }
    }
    if (auto enabled = value.find("enabled"); enabled != value.end()) {
      if (!enabled->is_boolean()) return {};
      server.enabled = enabled->get<bool>();
    }
    config.mcpServers[id] = std::move(server);
  }
  return config;
}

std::string write_mcp_config_text(const McpConfig& config) {
  ordered_json servers = ordered_json::object();
  for (const auto& [id, server] : config.mcpServers) {
    ordered_json item = ordered_json::object();
    item["command"] = server.command;
    if (!server.args.empty()) item["args"] = server.args;
    if (!server.env.empty()) item["env"] = server.env;
    if (!server.enabled) item["enabled"] = false;
    servers[id] = std::move(item);
  }
  ordered_json root = ordered_json::object();
  root["mcpServers"] = std::move(servers);
  return root.dump(2, ' ', false, ordered_json::error_handler_t::replace);
}

void restore_blank_env(const McpConfig& stored, McpServerEntry& entry) {
  auto found = stored.mcpServers.find(entry.id);
  if (found == stored.mcpServers.end() || found->second.env.empty()) return;
  for (auto& [name, value] : entry.env) {
    if (!value.empty()) continue;
    auto kept = found->second.env.find(name);
    if (kept != found->second.env.end()) value = kept->second;
  }
}

Status save_mcp_config(const std::filesystem::path& path, const std::vector<McpServerEntry>& entries) {
  McpConfig stored = load_mcp_config(path);
  McpConfig config;
  for (const auto& entry : entries) {
    std::string_view id = trim_unicode_space(entry.id);
    if (id.empty() || trim_unicode_space(entry.command).empty()) continue;
    McpServerEntry copy = entry;
    copy.id = std::string(id);
    restore_blank_env(stored, copy);
    config.mcpServers[copy.id] = McpServerConfig{copy.command, copy.args, copy.env, copy.enabled};
  }
  return write_file_atomically(path, write_mcp_config_text(config));
}

McpServerEntry to_server_entry(const std::string& id, const McpServerConfig& config) {
  McpServerEntry entry{id, config.command, config.args, {}, config.enabled};
  for (const auto& [name, value] : config.env) entry.env[name] = "";
  return entry;
}

}  // namespace veska::mcp
