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

}  // namespace

bool invoke_handler(platform::Invocation&& invocation) {
  const CommandEntry* entry = find_command(invocation.name);
  if (entry == nullptr) return false;
  const CommandHandler* handler = command_registry().find(entry->name);

  // Reading, copying or printing such arguments would recurse past the stack.
  if (const auto* args = std::get_if<nlohmann::json>(&invocation.payload); args && json_value_too_deep(*args)) {
    invocation.resolve(error_reply("the arguments of command `" + invocation.name + "` are " + json_too_deep_text()));
    return true;
  }

  if (entry->kind == CommandKind::Sync) {
    auto reply = run_handler(handler, invocation);
    invocation.resolve(std::move(reply));
    return true;
  }

  // The task owns the invocation and replies when the body has finished.
  auto owned = std::make_shared<platform::Invocation>(std::move(invocation));
  auto task = platform::spawn_task([owned, handler] {
    auto reply = run_handler(handler, *owned);
    owned->resolve(std::move(reply));
  });
  task.release();
  return true;
}

}  // namespace veska
