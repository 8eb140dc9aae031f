/*
 * Works out which schedules are due at a tick without changing the list it is given. A one-shot
 * fires once now reaches atMs, if it has never run. A repeating one fires at its first tick, and
 * after that once its period has passed since its last run. Each due schedule is passed on as a
 * copy stamped with the tick time, in list order.
 */
#include "lib/schedules.h"

#include <algorithm>
#include <utility>
#include <limits>

namespace veska {

std::uint64_t next_recurring_run_ms(std::uint64_t last_run, std::uint64_t every_minutes) {
  constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
  constexpr std::uint64_t kMsPerMinute = 60'000;
  // Dividing before multiplying keeps every_minutes * 60000 from overflowing: any every_minutes
  // above kMax / 60000 (about 3.07e14) gives kMax.
  if (every_minutes > kMax / kMsPerMinute) return kMax;
  const std::uint64_t period = every_minutes * kMsPerMinute;
  // Comparing with kMax - last_run catches an overflowing sum before it happens; last_run 1000
  // with period 60000 gives 61000.
  return period > kMax - last_run ? kMax : last_run + period;
}

void schedule_due_check(std::uint64_t now_ms, std::vector<Schedule>& due, const Schedule& schedule) {
  if (schedule.atMs) {
    // A one-shot with any recorded run is finished, whenever that run happened.
    if (schedule.lastRunMs || now_ms < *schedule.atMs) return;
  } else {
    // A schedule with neither atMs nor everyMinutes is never due.
    if (!schedule.everyMinutes) return;
    // With last run 0 and every 5 minutes, the schedule waits until now_ms reaches 300000.
    if (schedule.lastRunMs && now_ms < next_recurring_run_ms(*schedule.lastRunMs, *schedule.everyMinutes)) return;
  }
  // The caller's schedule stays unstamped; only the copy carries the run.
  Schedule fired = schedule;
  fired.lastRunMs = now_ms;
  due.push_back(std::move(fired));
}

std::vector<Schedule> tick_schedules(const std::vector<Schedule>& schedules, std::uint64_t now_ms) {
  std::vector<Schedule> due;
  for (const auto& schedule : schedules) schedule_due_check(now_ms, due, schedule);
  return due;
}

void remove_schedule_by_id(std::vector<Schedule>& schedules, std::string_view id) {
  std::erase_if(schedules, [&](const Schedule& schedule) { return schedule.id == id; });
}

}  // namespace veska
