#pragma once
#include "platform/invocation.h"

namespace veska {

// Matches an invocation's name against the application's commands, reads its
// arguments, runs it (the synchronous ones one at a time in arrival order on
// a thread of their own, the asynchronous ones each as a task) and replies
// exactly once, from that thread. Returns false, without replying, for an unknown name.
// The one place an exception becomes a reply: none escapes.
bool invoke_handler(platform::Invocation&& invocation) noexcept;

}  // namespace veska
