#include "app/automation_commands.h"

#include "platform/runtime.h"

namespace veska {

platform::InvokeHandler with_automation_commands(platform::InvokeHandler inner) {
  // Called from the web view's C callbacks, where nothing may be thrown; this
  // test-only command has no reply to give when no thread can be made.
  return [inner = std::move(inner)](platform::Invocation&& invocation) noexcept {
    if (invocation.name != "automation_emit_from_worker") return inner(std::move(invocation));
    platform::spawn_task([invocation = std::move(invocation)] {
      const auto* args = std::get_if<nlohmann::json>(&invocation.payload);
      if (args == nullptr || !args->contains("event") || !(*args)["event"].is_string()) {
        invocation.resolve({false, nlohmann::json("invalid args `event`").dump()});
        return;
      }
      const auto payload = args->contains("payload") ? (*args)["payload"] : nlohmann::json(nullptr);
      invocation.app.emit_event((*args)["event"].get<std::string>(), payload.dump());
      invocation.resolve({true, payload.dump()});
    }).release();
    return true;
  };
}

}  // namespace veska
