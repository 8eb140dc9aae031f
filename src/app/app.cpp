#include "app/app.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string_view>

#include "app/automation_commands.h"
#include "app/commands/dispatcher.h"
#include "app/host_config.h"
#include "app/page_context.h"
#include "app/setup.h"
#include "platform/exit_signals.h"
#include "platform/fatal.h"
#include "platform/environment.h"
#include "platform/process.h"
#include "platform/protect.h"
#include "platform/shell.h"
#include "platform/stack_thread.h"

namespace veska {

namespace {

constexpr std::size_t kContextStackBytes = 8 * 1024 * 1024;

bool has_flag(int argc, char** argv, std::string_view flag) {
  for (int i = 1; i < argc; ++i)
    if (argv[i] == flag) return true;
  return false;
}

// The configuration is built on a thread of its own with an 8 MiB stack and
// joined before the shell is built.
platform::PageContext build_context_on_large_stack() {
  std::optional<platform::PageContext> context;
  const Status ran = platform::run_with_stack(kContextStackBytes, [&context] {
    // The start-up boundary: an exception cannot leave its thread; a context
    // left unbuilt is reported by the one exit below, before any window exists.
    try {
      context = build_page_context();
    } catch (...) {
      context.reset();
    }
  });
  if (!ran) platform::fatal("unable to create thread with 8MiB stack", ran.error());
  if (!context) {
    std::fputs("the generated application context failed during its creation\n", stderr);
    std::fflush(stderr);
    std::_Exit(101);
  }
  return std::move(*context);
}

}  // namespace

void run_app(int argc, char** argv) {
  const platform::ShellOptions options{.automation = has_flag(argc, argv, "--automation")};
  // A run that was killed could not stop what it started; servers it left
  // behind would hold the engine's port and run for ever.
  platform::end_trees_of_ended_hosts();
  // Read once; everything below is handed the values it needs.
  HostConfig config = read_host_config(platform::process_env);
  platform::configure_protect({.use_secret_service = true, .key_file = config.store_key_file});

  platform::InvokeHandler handler = invoke_handler;
  if (options.automation) handler = with_automation_commands(std::move(handler));

  platform::ShellBuilder builder;
  builder
      .setup([config = std::move(config)](platform::SetupContext& app) {
        return setup_app(app, config, default_background_tasks());
      })
      .invoke_handler(std::move(handler));

  auto context = build_context_on_large_stack();
  auto shell = builder.build(argc, argv, std::move(context), options);
  if (!shell) platform::fatal("error while building Veska", shell.error());
  platform::close_windows_on_termination_signals();
  (*shell)->run(on_app_exit);
  std::abort();  // run() ends the process itself
}

}  // namespace veska
