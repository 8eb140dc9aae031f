/*
 * Drives the schedule loop: each step sleeps the tick interval, reads the clock and sends due
 * schedules to the page as events; run_scheduler repeats steps forever.
 */
#include "app/app_state.h"
#include "app/schedules_task.h"
#include "lib/records/record.h"
#include "lib/records/user_records.h"
#include "lib/schedules.h"

namespace veska {

void scheduler_step(const platform::AppHandle& app, platform::Clock& clock) {
  clock.sleep_for(kScheduleTickInterval);
  const std::int64_t now_ms = clock.now_ms();
  // A clock before 1970 gives no meaningful time; wait for one that does.
  if (now_ms < 0) return;
  const AppState* state = app.try_state<AppState>();
  // Before AppState is registered the step returns quietly and the next tick tries again.
  if (state == nullptr) return;
  run_schedule_tick(state->data_dir, static_cast<std::uint64_t>(now_ms), [&](const Schedule& schedule) {
    emit(app, schedule_due_event, schedule);
  });
}

void run_scheduler(platform::AppHandle app, platform::Clock& clock) {
  for (;;) scheduler_step(app, clock);
}

}  // namespace veska
