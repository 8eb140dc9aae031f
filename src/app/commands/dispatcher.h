#pragma once
#include "platform/invocation.h"

namespace veska {

// Matches an invocation's name against the application's commands, reads its
// arguments, runs it (at once, or as a task for the asynchronous ones) and
// replies exactly once. Returns false, without replying, for an unknown name.
// The one place an exception becomes a reply: none escapes.
bool invoke_handler(platform::Invocation&& invocation) noexcept;

}  // namespace veska
