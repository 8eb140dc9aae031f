#pragma once
// The host's life cycle around the shell: the setup step once the window
// exists, and the exit callback.
#include <functional>

#include "app/host_config.h"
#include "base/result.h"
#include "platform/app_handle.h"
#include "platform/shell.h"

namespace veska {

// The loops setup starts, in this order; replaceable so tests need not run them.
struct BackgroundTasks {
  std::function<void(platform::AppHandle)> control_plane;
  std::function<void(platform::AppHandle)> scheduler;
};

BackgroundTasks default_background_tasks();

// Resolves and creates the application-data folder, registers AppState with
// the host's configuration and starts the background tasks without waiting
// for them: the scheduler at once, the control plane once the terms are
// accepted (now when they were before, else through AppState's enrolment). Every failure ends the program ("no app data dir",
// "create app data dir").
Status setup_app(platform::SetupContext& app, HostConfig config, const BackgroundTasks& tasks);

// On the exit event: takes the engine process out of its slot and kills it,
// then kills every other process tree the host started, without waiting.
// Every other event is ignored.
void on_app_exit(const platform::AppHandle& app, platform::RunEvent event);

}  // namespace veska
