#pragma once
#include "platform/invocation.h"

namespace veska {

// Adds the commands that exist only when the executable runs under WebDriver
// (`--automation`), for the GUI tests; every other name goes to `inner`.
//   automation_emit_from_worker {event, payload}: a worker thread emits the
//   event to the page, then answers with the payload from that thread.
platform::InvokeHandler with_automation_commands(platform::InvokeHandler inner);

}  // namespace veska
