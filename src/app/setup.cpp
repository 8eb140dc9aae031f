#include "app/setup.h"

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/app_state.h"
#include "app/background_tasks.h"
#include "engine/engine_launch.h"
#include "lib/device.h"
#include "lib/schedules.h"
#include "lib/stores/stores.h"
#include "mcp/mcp_config.h"
#include "platform/fatal.h"
#include "platform/files.h"
#include "platform/paths.h"
#include "platform/protect.h"
#include "platform/runtime.h"

namespace veska {

namespace {

// A write cut short (a crash, a kill) leaves its temporary file behind, some
// holding secrets; these are the files the host itself writes in the data
// folder, and only their temporary files are removed.
std::vector<std::string> data_folder_temp_prefixes() {
  std::vector<std::string> prefixes;
  for (std::string_view name :
       {store_files::kSettings, store_files::kUsage, store_files::kProviders, store_files::kAgents,
        store_files::kOrg, store_files::kTelegram, store_files::kMemory, store_files::kTerms, kSchedulesFile,
        kDeviceKeyFile, kDeviceIdFile, mcp::kConfigFileName}) {
    prefixes.push_back(platform::temp_file_prefix(name));
  }
  return prefixes;
}

}  // namespace

BackgroundTasks default_background_tasks() { return {control_plane_task, scheduler_task}; }

Status setup_app(platform::SetupContext& app, HostConfig config, const BackgroundTasks& tasks) {
  auto dir = app.app_data_dir();
  if (!dir) platform::fatal("no app data dir", dir.error());
  if (auto created = platform::make_private_dirs(*dir); !created) {
    platform::fatal("create app data dir " + dir->string(), created.error());
  }
  // A minute is far longer than any store write takes.
  constexpr auto kStale = std::chrono::minutes(1);
  platform::remove_stale_temp_files(*dir, data_folder_temp_prefixes(), kStale);
  platform::remove_stale_key_temp_files(config.store_key.key_file, kStale);

  auto state = std::make_unique<AppState>(*dir, std::move(config));
  if (tasks.control_plane) {
    state->enrolment.set_start([run = tasks.control_plane](const platform::AppHandle& handle) {
      platform::spawn_task([run, handle] { run(handle); });
    });
  }
  const platform::AppHandle handle = app.handle();
  // A connector that came up after a listing stopped waiting for it: the page
  // lists the tools again.
  state->mcp.on_connector_ready = [handle] { emit(handle, mcp::mcp_changed_event); };
  handle.state_registry().manage(std::move(state));

  // The control plane hears of this computer only once the terms are accepted.
  if (AppState* registered = handle.try_state<AppState>(); registered && terms_accepted(registered->data_dir)) {
    registered->enrolment.begin(handle);
  }
  if (tasks.scheduler) platform::spawn_task([run = tasks.scheduler, handle] { run(handle); });
  return ok_status();
}

void on_app_exit(const platform::AppHandle& app, platform::RunEvent event) {
  if (event != platform::RunEvent::Exit) return;
  AppState* state = app.try_state<AppState>();
  if (state == nullptr) platform::fatal("state() called before manage() for veska_desktop_lib::AppState");

  stop_engine_process(state->engine, EngineReap::Leave);
  // MCP servers that ignore the end of their input, and anything else still
  // running that the host started.
  platform::end_started_processes();
}

}  // namespace veska
