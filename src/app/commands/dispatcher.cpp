#include "app/commands/dispatcher.h"

#include <exception>
#include <memory>

#include "app/commands/command_registry.h"
#include "app/commands/command_table.h"
#include "lib/commands/arguments.h"
#include "lib/records/json_depth.h"
#include "platform/runtime.h"

namespace veska {
namespace {

// Runs a handler; an exception escaping a body still gives the one reply.
platform::CommandReply run_handler(const CommandHandler* handler, const platform::Invocation& invocation) {
  try {
    return (*handler)(invocation);
  } catch (const std::exception& error) {
    return error_reply(error.what());
  } catch (...) {
    return error_reply("command " + invocation.name + " failed");
  }
}

// Replies at once, or hands the invocation to a task that replies when the
// body has finished. Throws only while the invocation is still unanswered.
void dispatch(const CommandEntry& entry, const std::shared_ptr<platform::Invocation>& invocation) {
  const CommandHandler* handler = command_registry().find(entry.name);

  // Reading, copying or printing such arguments would recurse past the stack.
  if (const auto* args = std::get_if<nlohmann::json>(&invocation->payload); args && json_value_too_deep(*args)) {
    invocation->resolve(
        error_reply("the arguments of command `" + invocation->name + "` are " + json_too_deep_text()));
    return;
  }

  if (entry.kind == CommandKind::Sync) {
    auto reply = run_handler(handler, *invocation);
    invocation->resolve(std::move(reply));
    return;
  }

  auto task = platform::spawn_task([invocation, handler] {
    auto reply = run_handler(handler, *invocation);
    invocation->resolve(std::move(reply));
  });
  task.release();
}

}  // namespace

bool invoke_handler(platform::Invocation&& incoming) noexcept {
  const CommandEntry* entry = find_command(incoming.name);
  if (entry == nullptr) return false;
  std::shared_ptr<platform::Invocation> invocation;
  // Nothing thrown may leave: the shell calls this from the web view's C
  // callbacks. Bodies are caught in run_handler; what remains (no memory, no
  // thread for a task) still answers the call.
  try {
    invocation = std::make_shared<platform::Invocation>(std::move(incoming));
    dispatch(*entry, invocation);
  } catch (const std::exception& error) {
    (invocation ? *invocation : incoming).resolve(error_reply(std::string("command failed: ") + error.what()));
  } catch (...) {
    (invocation ? *invocation : incoming).resolve(error_reply("command " + std::string(entry->name) + " failed"));
  }
  return true;
}

}  // namespace veska
