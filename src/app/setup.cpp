#include "app/setup.h"

#include <memory>
#include <optional>

#include "app/app_state.h"
#include "app/background_tasks.h"
#include "engine/engine_launch.h"
#include "platform/fatal.h"
#include "platform/files.h"
#include "platform/paths.h"
#include "platform/runtime.h"

namespace veska {

BackgroundTasks default_background_tasks() { return {control_plane_task, scheduler_task}; }

Status setup_app(platform::SetupContext& app, HostConfig config, const BackgroundTasks& tasks) {
  auto dir = app.app_data_dir();
  if (!dir) platform::fatal("no app data dir", dir.error());
  if (auto created = platform::make_private_dirs(*dir); !created) platform::fatal("create app data dir", created.error());
  // Writes cut short (a crash, a kill) leave their temporary files behind,
  // some holding secrets; a minute is far longer than any store write takes.
  platform::remove_stale_temp_files(*dir, std::chrono::minutes(1));

  app.handle().state_registry().manage(std::make_unique<AppState>(*dir, std::move(config)));

  const platform::AppHandle handle = app.handle();
  if (tasks.control_plane) platform::spawn_task([run = tasks.control_plane, handle] { run(handle); }).release();
  if (tasks.scheduler) platform::spawn_task([run = tasks.scheduler, handle] { run(handle); }).release();
  return ok_status();
}

void on_app_exit(const platform::AppHandle& app, platform::RunEvent event) {
  if (event != platform::RunEvent::Exit) return;
  AppState* state = app.try_state<AppState>();
  if (state == nullptr) platform::fatal("state() called before manage() for veska_desktop_lib::AppState");

  stop_engine_process(*state, EngineReap::Leave);
  // MCP servers that ignore the end of their input, and anything else still
  // running that the host started.
  platform::end_started_processes();
}

}  // namespace veska
