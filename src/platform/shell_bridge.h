#pragma once
// The page <-> host bridge, apart from the web view itself: reading a page
// message, routing it to the application's commands or to the shell's own
// "plugin:" operations (one table, see shell_operations.h), and the envelope
// that answers it. Runs on the main thread; replies may come from any thread
// through the reply function.
#include <cstdint>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/result.h"
#include "platform/app_handle.h"
#include "platform/invocation.h"
#include "platform/shell_operations.h"
#include "platform/shell_permissions.h"

namespace veska::platform {

// The window side of the shell's operations, implemented by the native window.
class WindowOperations {
 public:
  virtual ~WindowOperations() = default;
  // The "plugin:window|..." and "plugin:webview|..." operations the window
  // offers, by full name; asked once, when the bridge is built.
  virtual ShellOperations window_operations() = 0;
  // Runs `script` in the page's top frame.
  virtual void run_page_script(std::string script) = 0;
};

struct AppIdentity {
  std::string product_name;
  std::string identifier;
  std::string version;
  std::string shell_version;
};

// The error a message gets when it does not come from the top frame's shim.
inline constexpr std::string_view kNotTheAppsPage = "the bridge is only open to the app's own page";

// Builds the envelope the page's shim expects: {"ok":true,"value":...} or
// {"ok":false,"error":...}. A reply whose JSON text does not parse becomes an error.
std::string reply_envelope(const CommandReply& reply);

// "Command {} not found" as the error reply for an unknown name.
CommandReply command_not_found(std::string_view name);

// Event names are letters, digits, "-", "/", ":" and "_".
bool is_valid_event_name(std::string_view name);

// The script that hands one event to the page's listeners of `event`.
std::string event_delivery_script(std::string_view event, std::string_view payload_json);

class Bridge {
 public:
  // `send` takes the envelope text; it must be callable from any thread.
  using Send = std::function<void(std::string envelope)>;

  // `page_key` is the secret the shim of the app's top frame sends with every
  // message; no other frame has it.
  Bridge(PermissionSet permissions, InvokeHandler handler, AppHandle app, AppIdentity identity,
         WindowOperations& window, std::string page_key);
  // Its operations refer to it: it stays where it was built.
  Bridge(const Bridge&) = delete;
  Bridge& operator=(const Bridge&) = delete;

  // Handles one message (`{cmd, args, key}` as JSON text); `send` is called
  // exactly once, now or later.
  void handle(std::string_view message_json, Send send);

  // A new document was loaded: its listeners are gone.
  void page_reset();

  // Delivers an event to the page's listeners; main thread.
  void emit(std::string_view event, std::string payload_json);

  std::size_t listener_count() const;

 private:
  Result<nlohmann::json> plugin_operation(std::string_view cmd, const nlohmann::json& args);
  ShellOperations event_operations();
  ShellOperations app_operations() const;

  PermissionSet permissions_;
  InvokeHandler handler_;
  AppHandle app_;
  AppIdentity identity_;
  WindowOperations& window_;
  std::string page_key_;
  ShellOperations operations_;
  std::map<std::string, std::set<std::uint64_t>, std::less<>> listeners_;
  std::uint64_t next_event_id_ = 1;
};

}  // namespace veska::platform
