/*
 * Gives setup the two loop bodies as plain functions of an AppHandle: the control-plane loop
 * borrows the engine, store key, address and probes from the registered AppState, and the
 * scheduler runs on the system clock.
 */
#include "app/background_tasks.h"

#include "app/app_state.h"
#include "engine/control_plane.h"
#include "app/schedules_task.h"

namespace veska {

void control_plane_task(platform::AppHandle app) {
  // Setup registers the state before it starts the task.
  AppState* state = app.try_state<AppState>();
  // With no registered AppState the task ends at once instead of running without an engine or key.
  if (state == nullptr) return;
  run_control_plane(ControlPlaneClient{.engine = &state->engine,
                                       .store_key = &state->store_key,
                                       .base_url = state->config.control_plane_url,
                                       .probes = &state->config.probes});
}

void scheduler_task(platform::AppHandle app) { run_scheduler(std::move(app), platform::system_clock()); }

}  // namespace veska
