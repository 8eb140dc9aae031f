#include "platform/shell_bridge.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <memory>
#include <optional>

#include "base/json_input.h"

namespace veska::platform {

namespace {

using nlohmann::json;

constexpr std::string_view kPluginPrefix = "plugin:";

// The one reply of an invocation. Every copy of the resolver shares it; a
// command that drops its invocation without answering still settles the
// page's promise.
class ReplySlot {
 public:
  explicit ReplySlot(Bridge::Send send) : send_(std::move(send)) {}
  ReplySlot(const ReplySlot&) = delete;
  ReplySlot& operator=(const ReplySlot&) = delete;
  ~ReplySlot() {
    if (!used_.exchange(true)) send_(reply_envelope({false, json("command ended without a reply").dump()}));
  }

  // False when a reply was already sent.
  bool try_send(const CommandReply& reply) {
    if (used_.exchange(true)) return false;
    send_(reply_envelope(reply));
    return true;
  }

 private:
  Bridge::Send send_;
  std::atomic<bool> used_ = false;
};

CommandReply error_reply(std::string_view text) { return {false, json(std::string(text)).dump()}; }

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Whether JSON text escapes a UTF-16 surrogate that is not part of a pair; the
// web view writes a page string holding one that way.
bool has_lone_surrogate(std::string_view text) {
  bool open_high = false;  // the previous escape was a high surrogate
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\\') {
      if (open_high) return true;
      continue;
    }
    if (i + 1 >= text.size()) break;
    if (text[i + 1] != 'u' || i + 5 >= text.size()) {
      if (open_high) return true;
      ++i;  // a one-letter escape, e.g. \\ or \"
      continue;
    }
    int unit = 0;
    for (std::size_t k = i + 2; k < i + 6; ++k) unit = unit * 16 + std::max(hex_digit(text[k]), 0);
    const bool high = unit >= 0xD800 && unit <= 0xDBFF;
    const bool low = unit >= 0xDC00 && unit <= 0xDFFF;
    if (low != open_high) return true;
    open_high = high;
    i += 5;
  }
  return open_high;
}

// Skips one JSON value starting at `at` without building it: strings, and
// brackets by counting. Nothing deeper than its own level is looked at.
// The position after it, or npos when the text ends first.
std::size_t skip_value(std::string_view text, std::size_t at) {
  std::size_t depth = 0;
  for (std::size_t i = at; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '"') {
      for (++i; i < text.size() && text[i] != '"'; ++i) {
        if (text[i] == '\\') ++i;
      }
      if (i >= text.size()) return std::string_view::npos;
      if (depth == 0) return i + 1;
    } else if (c == '{' || c == '[') {
      ++depth;
    } else if (c == '}' || c == ']') {
      if (depth == 0) return i;  // the end of the enclosing object
      if (--depth == 0) return i + 1;
    } else if (depth == 0 && (c == ',' || c == ' ' || c == '\t' || c == '\n' || c == '\r')) {
      return i;  // the end of a number or literal
    }
  }
  return depth == 0 ? text.size() : std::string_view::npos;
}

std::size_t skip_blanks(std::string_view text, std::size_t at) {
  while (at < text.size() && (text[at] == ' ' || text[at] == '\t' || text[at] == '\n' || text[at] == '\r')) ++at;
  return at;
}

// The text of the top-level string member `name` of a JSON object, found by
// one pass that builds nothing, so a message can be judged by its key before
// anything else of it is read. Without escapes only (the shim writes none);
// the last one counts, as when the whole message is parsed.
std::optional<std::string_view> top_level_string(std::string_view text, std::string_view name) {
  std::optional<std::string_view> found;
  std::size_t at = skip_blanks(text, 0);
  if (at >= text.size() || text[at] != '{') return std::nullopt;
  for (at = skip_blanks(text, at + 1); at < text.size() && text[at] != '}';) {
    if (text[at] != '"') return std::nullopt;
    const std::size_t name_end = skip_value(text, at);
    if (name_end == std::string_view::npos) return std::nullopt;
    const std::string_view member = text.substr(at + 1, name_end - at - 2);
    at = skip_blanks(text, name_end);
    if (at >= text.size() || text[at] != ':') return std::nullopt;
    at = skip_blanks(text, at + 1);
    const std::size_t value_end = skip_value(text, at);
    if (value_end == std::string_view::npos || value_end == at) return std::nullopt;
    if (member == name) {
      const std::string_view value = text.substr(at, value_end - at);
      found = value.size() >= 2 && value.front() == '"' && value.find('\\') == std::string_view::npos
                  ? std::optional(value.substr(1, value.size() - 2))
                  : std::nullopt;
    }
    at = skip_blanks(text, value_end);
    if (at < text.size() && text[at] == ',') at = skip_blanks(text, at + 1);
  }
  return at < text.size() ? found : std::nullopt;
}

}  // namespace

std::string reply_envelope(const CommandReply& reply) {
  if (!is_json_text(reply.json)) {
    return json{{"ok", false}, {"error", "the host sent a reply that is not JSON"}}.dump();
  }
  return std::string(reply.ok ? R"({"ok":true,"value":)" : R"({"ok":false,"error":)") + reply.json + "}";
}

CommandReply command_not_found(std::string_view name) {
  return error_reply("Command " + std::string(name) + " not found");
}

bool is_valid_event_name(std::string_view name) {
  if (name.empty()) return false;
  for (unsigned char c : name)
    if (!std::isalnum(c) && c != '-' && c != '/' && c != ':' && c != '_') return false;
  return true;
}

std::string event_delivery_script(std::string_view event, std::string_view payload_json) {
  return "window.__VESKA_EVENTS__&&window.__VESKA_EVENTS__.__deliver(" + json(std::string(event)).dump() + "," +
         std::string(payload_json) + ");";
}

Bridge::Bridge(PermissionSet permissions, InvokeHandler handler, AppHandle app, AppIdentity identity,
               WindowOperations& window, std::string page_key)
    : permissions_(std::move(permissions)),
      handler_(std::move(handler)),
      app_(std::move(app)),
      identity_(std::move(identity)),
      window_(window),
      page_key_(std::move(page_key)) {
  operations_.add(event_operations()).add(app_operations()).add(window_.window_operations());
}

void Bridge::handle(std::string_view message_json, Send send) {
  auto slot = std::make_shared<ReplySlot>(std::move(send));
  // Subframes have the channel too, but not the top frame's key. Their
  // messages are refused before they are read any further: building a deep
  // one would cost the window seconds.
  const auto key = top_level_string(message_json, "key");
  if (page_key_.empty() || !key || *key != page_key_) {
    slot->try_send(error_reply(kNotTheAppsPage));
    return;
  }
  if (json_text_has_nul(message_json)) {
    slot->try_send(error_reply("invalid bridge message: it holds a NUL byte"));
    return;
  }
  json message = json::parse(message_json, nullptr, false);
  if (message.is_discarded() && has_lone_surrogate(message_json)) {
    slot->try_send(error_reply("invalid bridge message: it holds a lone surrogate, which is not valid Unicode text"));
    return;
  }
  if (!message.is_object() || !message.contains("cmd") || !message["cmd"].is_string()) {
    slot->try_send(error_reply("invalid bridge message: expected {cmd, args}"));
    return;
  }
  const std::string cmd = message["cmd"].get<std::string>();
  json args = message.contains("args") && !message["args"].is_null() ? std::move(message["args"]) : json::object();

  if (cmd.starts_with(kPluginPrefix)) {
    if (!permissions_.allows(cmd)) {
      slot->try_send(error_reply(cmd + " not allowed"));
      return;
    }
    // Writing a value out recurses once per level: the same bound as a command's arguments.
    if (json_value_too_deep(args)) {
      slot->try_send(error_reply("the arguments of `" + cmd + "` are " + json_too_deep_text()));
      return;
    }
    auto result = plugin_operation(cmd, args);
    if (result && json_value_too_deep(*result)) {
      slot->try_send(error_reply("the reply of `" + cmd + "` is " + json_too_deep_text()));
      return;
    }
    slot->try_send(result ? CommandReply{true, result->dump()} : error_reply(result.error()));
    return;
  }

  Invocation invocation{
      .name = cmd,
      .payload = std::move(args),
      .app = app_,
      .resolve =
          [slot](CommandReply reply) {
            if (!slot->try_send(reply)) {
              std::fputs("resolver consumed\n", stderr);
              std::abort();
            }
          },
  };
  // The handler answers every failure itself (see InvokeHandler).
  const bool handled = handler_ && handler_(std::move(invocation));
  if (!handled) slot->try_send(command_not_found(cmd));
}

Result<json> Bridge::plugin_operation(std::string_view cmd, const json& args) {
  // There is one window, "main": an operation aimed at another finds none.
  const bool for_a_window = cmd.starts_with("plugin:window|") || cmd.starts_with("plugin:webview|");
  if (for_a_window && args.contains("label") && args["label"] != "main") return make_error("window not found");
  const ShellOperation* operation = operations_.find(cmd);
  if (operation == nullptr) return make_error(std::string(cmd) + " is not supported by this shell");
  return (*operation)(args);
}

namespace {

// The event an event operation names; listeners are kept by it.
Result<std::string> event_name(const json& args) {
  const auto event = args.find("event");
  if (event == args.end() || !event->is_string() || !is_valid_event_name(event->get<std::string>())) {
    return make_error("invalid event name");
  }
  return event->get<std::string>();
}

}  // namespace

ShellOperations Bridge::event_operations() {
  ShellOperations operations;
  operations.add("plugin:event|listen", [this](const json& args) -> Result<json> {
    auto event = event_name(args);
    if (!event) return std::move(event).take_error();
    const auto handler = args.find("handler");
    if (handler == args.end() || !handler->is_number_integer()) return make_error("invalid args `handler`");
    const std::uint64_t id = next_event_id_++;
    listeners_[*event].insert(id);
    return json(id);
  });
  operations.add("plugin:event|unlisten", [this](const json& args) -> Result<json> {
    auto event = event_name(args);
    if (!event) return std::move(event).take_error();
    const auto id = args.find("eventId");
    if (id == args.end() || !id->is_number_unsigned()) return make_error("invalid args `eventId`");
    auto it = listeners_.find(*event);
    if (it != listeners_.end()) {
      it->second.erase(id->get<std::uint64_t>());
      if (it->second.empty()) listeners_.erase(it);
    }
    return json(nullptr);
  });
  // The page's own events go to its listeners as the host's do.
  const ShellOperation emit_to_listeners = [this](const json& args) -> Result<json> {
    auto event = event_name(args);
    if (!event) return std::move(event).take_error();
    const auto payload = args.find("payload");
    emit(*event, payload == args.end() ? "null" : payload->dump());
    return json(nullptr);
  };
  operations.add("plugin:event|emit", emit_to_listeners);
  operations.add("plugin:event|emit_to", emit_to_listeners);
  return operations;
}

ShellOperations Bridge::app_operations() const {
  auto value = [](json answer) { return [answer](const json&) -> Result<json> { return answer; }; };
  ShellOperations operations;
  operations.add("plugin:app|version", value(identity_.version))
      .add("plugin:app|shell_version", value(identity_.shell_version))
      .add("plugin:app|identifier", value(identity_.identifier))
      .add("plugin:app|bundle_type", value(nullptr))
      .add("plugin:app|supports_multiple_windows", value(false));
  return operations;
}

void Bridge::page_reset() { listeners_.clear(); }

void Bridge::emit(std::string_view event, std::string payload_json) {
  if (!listeners_.contains(event)) return;
  if (!is_json_text(payload_json)) payload_json = "null";
  window_.run_page_script(event_delivery_script(event, payload_json));
}

std::size_t Bridge::listener_count() const {
  std::size_t count = 0;
  for (const auto& [event, ids] : listeners_) count += ids.size();
  return count;
}

}  // namespace veska::platform
