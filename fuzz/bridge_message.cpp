// The page's messages to the host: the input as a whole message, as the
// arguments of an event the page emits to a listener it registered, and as
// that event's payload nested deeply (both carrying the page's key, so the
// input gets past the key check). Every message gets exactly one reply, a
// reply is JSON, and a message that is not whole JSON is refused.
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "platform/shell_bridge.h"

using namespace veska;
using namespace veska::platform;

namespace {

class NoContext final : public AppContext {
 public:
  void emit_event(std::string_view, std::string) override {}
  StateRegistry& state_registry() override { return registry_; }

 private:
  StateRegistry registry_;
};

class NoWindow final : public WindowOperations {
 public:
  ShellOperations window_operations() override {
    ShellOperations offered;
    offered.add("plugin:window|title", [](const nlohmann::json&) -> Result<nlohmann::json> {
      return nlohmann::json("Veska");
    });
    return offered;
  }
  void run_page_script(std::string) override {}
};

// Commands are answered at once, except "drop", which is dropped unanswered.
bool answer(Invocation&& invocation) {
  if (invocation.name != "drop") invocation.resolve({true, R"({"done":true})"});
  return true;
}

// Sends one message and returns its replies.
std::vector<std::string> send(Bridge& bridge, std::string_view message) {
  std::vector<std::string> replies;
  bridge.handle(message, [&replies](std::string envelope) { replies.push_back(std::move(envelope)); });
  return replies;
}

void check(Bridge& bridge, std::string_view message) {
  const auto replies = send(bridge, message);
  fuzz::require(replies.size() == 1, "a message gets exactly one reply");
  fuzz::require(fuzz::is_whole_json(replies.front()), "a reply is whole JSON");
  fuzz::require(fuzz::is_whole_json(message) || replies.front().starts_with(R"({"ok":false,)"),
                "a message that is not whole JSON text is refused");
}

// The event's payload as the input after its first byte, wrapped in 16 arrays
// for each unit of that byte (up to 4,080): nesting depth, which changes of
// single bytes hardly ever reach, is explored directly.
std::string deep_emit(std::string_view text) {
  if (text.empty()) return {};
  const std::size_t depth = 16 * static_cast<unsigned char>(text[0]);
  return R"({"cmd":"plugin:event|emit","key":"K","args":{"event":"e","payload":)" + std::string(depth, '[') +
         std::string(text.substr(1)) + std::string(depth, ']') + "}}";
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text = fuzz::text_of(data, size);
  fuzz::on_bounded_stack([text] {
    static const PermissionSet permissions = default_permission_set().allow(std::string(kStartDraggingOperation));
    NoWindow window;
    // The page's key is "K".
    Bridge bridge(permissions, answer, AppHandle(std::make_shared<NoContext>()),
                  {"Veska", "app.test", "0.1.0", "2.50.6"}, window, "K");
    const auto listening =
        send(bridge, R"({"cmd":"plugin:event|listen","args":{"event":"e","handler":1},"key":"K"})");
    fuzz::require(listening.size() == 1 && listening.front().starts_with(R"({"ok":true)"), "the listener registers");

    check(bridge, text);
    // The arguments come last, so the input may also name another command.
    check(bridge, R"({"cmd":"plugin:event|emit","key":"K","args":)" + std::string(text) + "}");
    check(bridge, deep_emit(text));
  });
  return 0;
}
