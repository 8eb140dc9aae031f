#include "app/commands/dispatcher.h"

#include <exception>
#include <memory>
#include <optional>

#include "base/json_input.h"
#include "lib/commands/arguments.h"
#include "platform/task_runner.h"

namespace veska {
namespace {

// Runs a handler; an exception escaping a body still gives the one reply.
platform::CommandReply run_handler(const Command& command, const platform::Invocation& invocation) {
  try {
    return command.handler(invocation);
  } catch (const std::exception& error) {
    return error_reply(error.what());
  } catch (...) {
    return error_reply("command " + invocation.name + " failed");
  }
}

// The reply of arguments too deep to read; otherwise nothing, once a runner
// holds the invocation and will reply when the body has finished.
std::optional<platform::CommandReply> dispatch(const Command& command, CommandRunners& runners,
                                               const std::shared_ptr<platform::Invocation>& invocation) {
  // Reading, copying or printing such arguments would recurse past the stack.
  if (const auto* args = std::get_if<nlohmann::json>(&invocation->payload); args && json_value_too_deep(*args)) {
    return error_reply("the arguments of command `" + invocation->name + "` are " + json_too_deep_text());
  }
  auto run = [invocation, &command] { invocation->resolve(run_handler(command, *invocation)); };
  if (command.kind == CommandKind::Async) {
    runners.tasks.post(std::move(run));
  } else if (command.keyed && command.key_needed) {
    // The other lane looks at the file first, off the window's thread, and
    // passes the command on only when the key is needed.
    runners.sync.post([invocation, &command, &runners, run] {
      AppState* state = invocation->app ? invocation->app.try_state<AppState>() : nullptr;
      if (state != nullptr && !command.key_needed(*state)) return run();
      runners.keyed.post(run);
    });
  } else {
    (command.keyed ? runners.keyed : runners.sync).post(std::move(run));
  }
  return std::nullopt;
}

}  // namespace

bool dispatch_command(const CommandTable& table, CommandRunners& runners, platform::Invocation&& incoming) noexcept {
  const Command* command = table.find(incoming.name);
  if (command == nullptr) return false;
  // Nothing thrown may leave: the shell calls this from the web view's C
  // callbacks. Bodies are caught in run_handler; what remains (no memory, no
  // thread for a runner) still answers the call, which no runner has taken then.
  std::shared_ptr<platform::Invocation> invocation;
  std::optional<platform::CommandReply> reply;
  try {
    invocation = std::make_shared<platform::Invocation>(std::move(incoming));
    reply = dispatch(*command, runners, invocation);
  } catch (const std::exception& error) {
    reply = error_reply(std::string("command failed: ") + error.what());
  } catch (...) {
    reply = error_reply("command " + std::string(command->name) + " failed");
  }
  if (reply) (invocation ? *invocation : incoming).resolve(std::move(*reply));
  return true;
}

platform::InvokeHandler command_invoke_handler(CommandRunners& runners) {
  return [&runners](platform::Invocation&& invocation) noexcept {
    return dispatch_command(command_table(), runners, std::move(invocation));
  };
}

}  // namespace veska
