/*
 * Speaks line-delimited JSON-RPC to a server over its pipes. send_request writes one request and
 * reads lines until the reply carrying the same id, and the handshake, tool listing and tool call
 * are built on it. initialize_client sends initialize and then the notifications/initialized
 * notice. initialize_session wraps new pipe ends in a client and returns it only once that
 * handshake has succeeded. call_server_tool turns a tools/call result into text by joining its
 * text items, or into an error when the server sets isError.
 */
#include "mcp/session.h"

#include <cerrno>
#include <cstdint>

#include "base/json_input.h"
#include "mcp/text.h"
#include "platform/files.h"
#include "platform/os_error.h"
#include "platform/utf8.h"

namespace veska::mcp {

namespace {

using nlohmann::json;

// Bounds how many unrelated or unparseable lines one request skips, so a server that keeps writing
// without ever answering cannot hold the loop beyond this count of lines.
constexpr int kMaxLinesPerRequest = 1000;

// A one-line dump (indent -1) that replaces invalid UTF-8 instead of throwing, so error texts and
// fallback answers never fail to print.
std::string compact(const json& value) { return value.dump(-1, ' ', false, json::error_handler_t::replace); }

}  // namespace

Result<json> send_request(McpClient& client, const std::string& method, const json& params, Deadline deadline) {
  std::uint64_t id = client.take_next_id();
  client.begin_request(id);
  json request = {{"id", id}, {"jsonrpc", "2.0"}, {"method", method}, {"params", params}};
  if (auto written = client.write_message(request, deadline); !written) {
    // A server that has already exited cannot take the request, but what it
    // wrote before ending (and that it ended) is still on its stdout.
    if (written.error() != platform::os_error_text(EPIPE)) return std::move(written).take_error();
  }

  std::string line;
  for (int count = 0; count < kMaxLinesPerRequest; ++count) {
    int error = 0;
    switch (client.read_line(line, deadline, error)) {
      case LineReader::Outcome::Line:
        break;
      case LineReader::Outcome::End:
        return make_error("MCP server closed its stdout");
      case LineReader::Outcome::Failed:
        return platform::os_error(error);
      case LineReader::Outcome::TimedOut:
        client.mark_timed_out();
        return make_error(kTimedOutText);
      case LineReader::Outcome::Cancelled:
        return make_error(client.cancelled_text());
      case LineReader::Outcome::TooLong:
        client.mark_cut_off();
        return make_error(kLineTooLongText);
    }
    // Invalid UTF-8 ends the request, unlike a line that fails to parse, which is only skipped.
    if (!platform::is_valid_utf8(line)) return make_error("stream did not contain valid UTF-8");

    // The checks and the parse see the line without surrounding white space, so " {...}\r" is read
    // as the object alone.
    const std::string_view text = trim_unicode_space(line);
    // Copying or printing such a reply would recurse past the stack.
    if (json_text_too_deep(text)) return make_error("MCP server sent " + json_too_deep_text());
    // A line holding a NUL is not JSON, whatever the parser makes of its start.
    if (json_text_has_nul(text)) continue;
    json message = json::parse(text, nullptr, false);
    // With exceptions off, bad JSON comes back discarded; such lines, e.g. log output written to
    // stdout, are skipped.
    if (message.is_discarded()) continue;
    if (message.is_object() && message.contains("method")) continue;  // the server's own request or notice
    // Arrays, numbers and strings cannot be replies.
    if (!message.is_object()) continue;
    auto found = message.find("id");
    // Only an unsigned integer id equal to this request's counts: a late reply to an earlier
    // request (id 4 while waiting for 5), or the string "5", is skipped.
    if (found == message.end() || !found->is_number_unsigned() || found->get<std::uint64_t>() != id) continue;

    // An error member wins even when a result is also present.
    if (auto error_member = message.find("error"); error_member != message.end()) {
      return make_error("MCP error: " + compact(*error_member));
    }
    auto result = message.find("result");
    // A reply without a result gives null: list_server_tools then lists nothing, and
    // call_server_tool answers "null".
    return result != message.end() ? *result : json(nullptr);
  }
  // Reached only after kMaxLinesPerRequest lines were skipped.
  return make_error("no response from MCP server");
}

Status initialize_client(McpClient& client, Deadline deadline) {
  json params = {
      {"capabilities", json::object()},
      {"clientInfo", {{"name", "veska"}, {"version", "0.1.0"}}},
      {"protocolVersion", "2024-11-05"},
  };
  // Only the handshake reply's success matters; its content is not examined.
  auto reply = send_request(client, "initialize", params, deadline);
  if (!reply) return std::move(reply).take_error();
  // The notice has no id, so no reply is read for it; the handshake ends once it is written.
  json initialized = {{"jsonrpc", "2.0"}, {"method", "notifications/initialized"}, {"params", json::object()}};
  return client.write_message(initialized, deadline);
}

Result<std::unique_ptr<McpClient>> initialize_session(int stdin_fd, int stdout_fd, Deadline deadline) {
  // If the handshake fails, the client is destroyed here and never returned.
  auto client = std::make_unique<McpClient>(stdin_fd, stdout_fd);
  if (auto initialized = initialize_client(*client, deadline); !initialized) return std::move(initialized).take_error();
  return client;
}

Result<std::vector<json>> list_server_tools(McpClient& client, Deadline deadline) {
  auto result = send_request(client, "tools/list", json::object(), deadline);
  if (!result) return std::move(result).take_error();
  std::vector<json> tools;
  // A result that is not an object, or has no tools array, gives an empty list rather than an
  // error.
  if (result->is_object()) {
    auto found = result->find("tools");
    // Elements are copied as they are; tool_names later skips those without a string name.
    if (found != result->end() && found->is_array()) tools.assign(found->begin(), found->end());
  }
  return tools;
}

std::vector<std::string> tool_names(const std::vector<json>& tools) {
  std::vector<std::string> names;
  for (const auto& tool : tools) {
    // [{"name":"a"},{"name":3},"x"] yields ["a"].
    if (!tool.is_object()) continue;
    auto name = tool.find("name");
    if (name != tool.end() && name->is_string()) names.push_back(name->get<std::string>());
  }
  return names;
}

std::vector<std::string> content_texts(const json& items) {
  std::vector<std::string> texts;
  if (!items.is_array()) return texts;
  for (const auto& item : items) {
    if (!item.is_object()) continue;
    auto text = item.find("text");
    // Items without string text are skipped.
    if (text != item.end() && text->is_string()) texts.push_back(text->get<std::string>());
  }
  return texts;
}

namespace {

// The text items of a result's content, one per line; empty when it has none.
std::string content_text(const json& result) {
  auto content = result.find("content");
  if (content == result.end()) return {};
  std::string joined;
  auto texts = content_texts(*content);
  for (std::size_t i = 0; i < texts.size(); ++i) {
    // Newlines go only between items: ["a","b"] gives "a\nb".
    if (i > 0) joined += '\n';
    joined += texts[i];
  }
  return joined;
}

}  // namespace

Result<std::string> call_server_tool(McpClient& client, const std::string& name, const json& arguments,
                                     Deadline deadline) {
  json params = {{"arguments", arguments}, {"name", name}};
  auto result = send_request(client, "tools/call", params, deadline);
  if (!result) return std::move(result).take_error();
  const json& value = *result;
  if (!value.is_object()) return compact(value);
  auto is_error = value.find("isError");
  // Only a boolean true counts; "isError": "true" is treated as success.
  if (is_error != value.end() && is_error->is_boolean() && is_error->get<bool>()) {
    // The user and the model read the server's own words, not the result's JSON.
    std::string text = content_text(value);
    return make_error(text.empty() ? "the tool reported an error without saying why" : text);
  }
  std::string text = content_text(value);
  // A successful result with no text items is answered as its whole JSON, so output that has only
  // structured content still reaches the caller.
  return text.empty() ? compact(value) : text;
}

}  // namespace veska::mcp
