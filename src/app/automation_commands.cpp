#include "app/automation_commands.h"

#include <memory>

#include "app/commands/dispatcher.h"

namespace veska {

namespace {

// Answered from the command task runner, off the window's thread, as a
// command that emits from a worker is.
Command emit_from_worker() {
  return Command{
      .name = "automation_emit_from_worker",
      .kind = CommandKind::Async,
      .handler = [](const platform::Invocation& invocation) -> platform::CommandReply {
        const auto* args = std::get_if<nlohmann::json>(&invocation.payload);
        if (args == nullptr || !args->contains("event") || !(*args)["event"].is_string()) {
          return {false, nlohmann::json("invalid args `event`").dump()};
        }
        const auto payload = args->contains("payload") ? (*args)["payload"] : nlohmann::json(nullptr);
        invocation.app.emit_event((*args)["event"].get<std::string>(), payload.dump());
        return {true, payload.dump()};
      },
  };
}

const CommandTable& automation_table() {
  static const CommandTable table({emit_from_worker()});
  return table;
}

}  // namespace

platform::InvokeHandler with_automation_commands(platform::InvokeHandler inner) {
  // Called from the web view's C callbacks, where nothing may be thrown.
  // The test commands' own threads, kept as long as the shell keeps the handler.
  auto runners = std::make_shared<CommandRunners>();
  return [inner = std::move(inner), runners](platform::Invocation&& invocation) noexcept {
    if (automation_table().find(invocation.name) == nullptr) return inner(std::move(invocation));
    return dispatch_command(automation_table(), *runners, std::move(invocation));
  };
}

}  // namespace veska
