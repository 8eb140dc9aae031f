#include "app/app.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <optional>
#include <string>
#include <string_view>

#include "app/command_line.h"
#include "app/commands/dispatcher.h"
#include "app/host_config.h"
#include "app/page_context.h"
#include "app/setup.h"
#include "build_settings.h"
#include "lib/data_space.h"
#include "platform/error_window.h"
#include "platform/exit_signals.h"
#include "platform/fatal.h"
#include "platform/environment.h"
#include "platform/instance.h"
#include "platform/paths.h"
#include "platform/process.h"
#include "platform/process_tree.h"
#include "platform/shell.h"
#include "platform/stack_thread.h"

namespace veska {

namespace {

constexpr std::size_t kContextStackBytes = 8 * 1024 * 1024;

// Ends a start that cannot go on: `line` on standard error, and for whoever
// started the app from the desktop a window saying `message` until it is closed.
[[noreturn]] void fail_to_start(int& argc, char**& argv, const std::string& line, const std::string& message) {
  std::fputs((line + "\n").c_str(), stderr);
  std::fflush(stderr);
  platform::show_error_window(argc, argv, build::kIdentifier, std::string(build::kProductName) + " cannot start",
                              message);
  std::_Exit(1);
}

// The data folder, created when missing and held by this process alone. A
// start that finds another app on the folder asks it to show its window and
// ends at once, before it touches anything there.
void claim_data_folder(int& argc, char**& argv, const Result<std::filesystem::path>& dir,
                       const platform::ProbeSystem& probes) {
  if (!dir) fail_to_start(argc, argv, "no app data dir: " + dir.error(), "No data folder: " + dir.error() + ".");
  const std::string folder = dir->string();
  auto unusable = [&](const std::string& what, const std::string& reason) {
    fail_to_start(argc, argv, what + " " + folder + ": " + reason,
                  "The data folder " + folder + " cannot be used: " + reason + ".");
  };
  if (auto created = platform::make_private_dirs(*dir); !created) unusable("create app data dir", created.error());
  auto holder = platform::lock_data_folder(*dir);
  if (!holder) unusable("lock app data dir", holder.error());
  if (*holder) {
    const platform::LockHolder& running = **holder;
    // Only a holder known to be Veska is one: a lock without a process (an
    // open file description's) or a holder out of sight may be anyone's.
    if (!running.veska) {
      const std::string who = running.pid > 0 ? (running.program.empty() ? "a program" : running.program) +
                                                    " (process " + std::to_string(running.pid) + ")"
                                              : std::string("a program that cannot be identified");
      fail_to_start(argc, argv,
                    "lock app data dir " + folder + ": held by " + who + (running.pid > 0 ? ", which is not Veska" : ""),
                    "The data folder " + folder + " cannot be used: " + who + " holds it.");
    }
    const bool asked = platform::ask_to_show_window(running.pid).ok();
    std::fprintf(stderr, "%s already runs on %s%s\n", build::kProductName, folder.c_str(),
                 asked ? "; its window was brought forward" : "");
    std::exit(0);
  }
  if (auto writable = platform::check_writable_folder(*dir); !writable) unusable("write app data dir", writable.error());
  // A run on this folder that was killed could not stop what it started;
  // servers it left behind would hold the engine's port and run for ever.
  platform::end_trees_of_ended_hosts(*dir);
  // Checked before the window opens the page's storage: on a disk without
  // room the web view starts that storage empty, over the stored one.
  if (auto space = data_folder_space(*dir, probes); space.low) {
    const std::string free_text = mebibytes_text(space.available_bytes.value_or(0));
    const std::string needed = mebibytes_text(kDataSpaceMarginBytes);
    fail_to_start(argc, argv,
                  "not enough free space for app data dir " + folder + ": " + free_text + " free, " + needed +
                      " needed",
                  "The disk holding the data folder " + folder + " has only " + free_text + " free. " +
                      build::kProductName + " needs at least " + needed +
                      " free there to keep your conversations. Free some space, then start " +
                      build::kProductName + " again.");
  }
  // The page's storage keeps every conversation. The web view is never given
  // a throwaway store in its place: what the user wrote would be gone at close.
  const platform::WebViewStorage storage = platform::web_view_storage(*dir);
  for (const std::filesystem::path& folder : {storage.data, storage.cache}) {
    Status usable = platform::make_private_dirs(folder);
    if (usable) usable = platform::check_writable_folder(folder);
    if (!usable) {
      fail_to_start(argc, argv, "web view storage dir " + folder.string() + " cannot be used: " + usable.error(),
                    "The folder " + folder.string() + ", which keeps your conversations, cannot be used: " +
                        usable.error() + ".");
    }
  }
}

// The configuration is built on a thread of its own with an 8 MiB stack and
// joined before the shell is built.
platform::PageContext build_context_on_large_stack() {
  std::optional<platform::PageContext> context;
  std::string failure = "an unknown failure";
  const Status ran = platform::run_with_stack(kContextStackBytes, [&context, &failure] {
    // The start-up boundary: an exception cannot leave its thread; a context
    // left unbuilt is reported, with what went wrong, by the one exit below,
    // before any window exists.
    try {
      context = build_page_context();
    } catch (const std::exception& error) {
      failure = error.what();
    } catch (...) {
      context.reset();
    }
  });
  if (!ran) platform::fatal("unable to create thread with 8MiB stack", ran.error());
  if (!context) {
    const std::string text = "the generated application context failed during its creation: " + failure + "\n";
    std::fputs(text.c_str(), stderr);
    std::fflush(stderr);
    std::_Exit(101);
  }
  return std::move(*context);
}

}  // namespace

void run_app(int argc, char** argv, const Automation* automation) {
  const CommandLine command_line = read_command_line(argc, argv, automation != nullptr);
  // A mark this process was started with (from a terminal a connector opened)
  // is not its own: nothing it opens may carry it.
  platform::unset_process_env(platform::kTreeMarkVariable);
  // The one read of the environment; everything below is handed the values it needs.
  HostConfig config = read_host_config(platform::process_env);
  // Ready before the folder is locked: a later start's request may come at once.
  platform::show_windows_on_request();
  claim_data_folder(argc, argv, config.data_dir, config.probes);
  const bool automated = command_line.automation && automation != nullptr;
  const platform::ShellOptions options{.automation = automated ? automation->shell : nullptr,
                                       .data_dir = *config.data_dir};

  // Leaked on purpose: a command may still run as the process exits, and its
  // thread must find its runner.
  auto* runners = new CommandRunners;
  platform::InvokeHandler handler = command_invoke_handler(*runners);
  if (automated && automation->commands) handler = automation->commands(std::move(handler));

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
