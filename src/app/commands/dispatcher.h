#pragma once
// Runs the commands the page calls, and answers each exactly once.
#include <cstddef>

#include "app/commands/command_table.h"
#include "platform/invocation.h"

namespace veska {

// How many asynchronous commands run at once. The page has a handful in
// flight at most: an engine start (which may wait minutes on a download), a
// tool listing, the tool calls of an answer, a connector check, each bounded
// by its own limits (an MCP call by five minutes). Eight workers take all of
// them at once with room to spare, so a slow one never holds up the others;
// past eight, a call waits for the first to end rather than adding threads
// without bound. Workers start as calls need them and stay for the next.
inline constexpr std::size_t kAsyncCommandWorkers = 8;

// Matches an invocation's name against `table`, reads its arguments, runs it
// and replies exactly once, from the thread that ran it: a synchronous
// command one at a time, in arrival order, on the command thread (never the
// window's; a keyed one likewise on the keyed command thread), an asynchronous
// one on the command task runner. Returns false,
// without replying, for a name the table does not hold. The one place an
// exception becomes a reply: none escapes. `table` outlives the commands it runs.
bool dispatch_command(const CommandTable& table, platform::Invocation&& invocation) noexcept;

// dispatch_command over the application's commands (command_table()); the
// shell's invoke handler.
bool invoke_handler(platform::Invocation&& invocation) noexcept;

}  // namespace veska
