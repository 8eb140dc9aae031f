#pragma once
#include "platform/invocation.h"
#include "platform/shell_automation.h"

namespace veska {

// What the window tests' program adds: a WebDriver session may drive the
// window (`--automation`) and call the commands only such a session calls.
// The installed program passes none, so it holds none of it.
struct Automation {
  const platform::ShellAutomation* shell = nullptr;
  platform::InvokeHandler (*commands)(platform::InvokeHandler) = nullptr;
};

// Starts the host; never returns (the process ends inside the shell's loop).
[[noreturn]] void run_app(int argc, char** argv, const Automation* automation = nullptr);

}  // namespace veska
