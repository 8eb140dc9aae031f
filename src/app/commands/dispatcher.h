#pragma once
// Runs the commands the page calls, and answers each exactly once.
#include <cstddef>

#include "app/commands/command_table.h"
#include "platform/invocation.h"
#include "platform/task_runner.h"

namespace veska {

// How many asynchronous commands run at once. The page has a handful in
// flight at most: an engine start (which may wait minutes on a download), a
// tool listing, the tool calls of an answer, a connector check, each bounded
// by its own limits (an MCP call by five minutes). Eight workers take all of
// them at once with room to spare, so a slow one never holds up the others;
// past eight, a call waits for the first to end rather than adding threads
// without bound. Workers start as calls need them and stay for the next.
inline constexpr std::size_t kAsyncCommandWorkers = 8;

// The threads commands run on, handed to the dispatcher: start-up makes the
// application's set once, for the life of the process; a test may make its own.
struct CommandRunners {
  // The synchronous commands' one thread. They run one at a time, in the order
  // they came, as on the window's thread, but not on it: their file work may
  // wait (on a slow or hung disk, on a store another command holds, on a
  // keyring's unlock prompt), and the window must keep answering meanwhile.
  platform::TaskRunner sync{1};
  // The keyed synchronous commands' own thread: one at a time, in arrival
  // order among themselves, while the store key may be on its way.
  platform::TaskRunner keyed{1};
  // The asynchronous commands, side by side.
  platform::TaskRunner tasks{kAsyncCommandWorkers};
};

// Matches an invocation's name against `table`, reads its arguments, runs it
// and replies exactly once, from the thread that ran it: a synchronous
// command one at a time, in arrival order, on `runners.sync` (never the
// window's; a keyed one likewise on `runners.keyed`), an asynchronous one on
// `runners.tasks`. Returns false, without replying, for a name the table does
// not hold. The one place an exception becomes a reply: none escapes. `table`
// and `runners` outlive the commands they run.
bool dispatch_command(const CommandTable& table, CommandRunners& runners, platform::Invocation&& invocation) noexcept;

// The shell's invoke handler: dispatch_command over the application's
// commands (command_table()) on `runners`.
platform::InvokeHandler command_invoke_handler(CommandRunners& runners);

}  // namespace veska
