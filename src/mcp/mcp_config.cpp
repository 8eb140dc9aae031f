#include "mcp/mcp_config.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <optional>

#include "mcp/text.h"
#include "platform/os_error.h"

namespace veska::mcp {

namespace {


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

// The whole file, or nothing when it cannot be read.
std::optional<std::string> read_whole_file(const std::filesystem::path& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  std::string text;
  char buffer[8192];
  for (;;) {
    ssize_t count = ::read(fd, buffer, sizeof buffer);
    if (count > 0) {
      text.append(buffer, static_cast<std::size_t>(count));
    } else if (count < 0 && errno == EINTR) {
      continue;
    } else {
      ::close(fd);
      if (count < 0) return std::nullopt;
      return text;
    }
  }
}

}  // namespace

std::filesystem::path mcp_config_file(const std::filesystem::path& data_dir) { return data_dir / "mcp.json"; }

McpConfig load_mcp_config(const std::filesystem::path& path) {
  auto text = read_whole_file(path);
  if (!text || !is_valid_utf8(*text)) return {};
  auto config = read_record_text<McpConfig>(*text);
  return config ? std::move(config).value() : McpConfig{};
}

std::string write_mcp_config_text(const McpConfig& config) {
  JsonWriter writer(JsonLayout::Pretty);
  writer.begin_object();
  writer.key("mcpServers");
  writer.begin_object();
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
