#pragma once
#include "platform/invocation.h"

namespace veska {

// Matches an invocation's name against the application's commands, reads its
// arguments, runs it (at once, or as a task for the asynchronous ones) and
// replies exactly once. Returns false, without replying, for an unknown name.
bool invoke_handler(platform::Invocation&& invocation);

}  // namespace veska
