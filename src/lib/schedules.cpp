#include "lib/schedules.h"

#include <algorithm>
#include <limits>

namespace veska {

std::uint64_t next_recurring_run_ms(std::uint64_t last_run, std::uint64_t every_minutes) {
  constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
  constexpr std::uint64_t kMsPerMinute = 60'000;
  if (every_minutes > kMax / kMsPerMinute) return kMax;
  const std::uint64_t period = every_minutes * kMsPerMinute;
  return period > kMax - last_run ? kMax : last_run + period;
}

bool schedule_due_check(std::uint64_t now_ms, std::vector<Schedule>& due, Schedule& schedule) {
  bool is_due = false;
  const bool one_shot = schedule.atMs.has_value();
  if (one_shot) {
    is_due = !schedule.lastRunMs && now_ms >= *schedule.atMs;
  } else if (schedule.everyMinutes) {
    is_due = !schedule.lastRunMs || now_ms >= next_recurring_run_ms(*schedule.lastRunMs, *schedule.everyMinutes);
  }
  if (!is_due) return true;
  schedule.lastRunMs = now_ms;
  due.push_back(schedule);
  return !one_shot;
}

std::vector<Schedule> tick_schedules(std::vector<Schedule>& schedules, std::uint64_t now_ms) {
  std::vector<Schedule> due;
  std::vector<Schedule> kept;
  kept.reserve(schedules.size());
  for (auto& schedule : schedules) {
    if (schedule_due_check(now_ms, due, schedule)) kept.push_back(std::move(schedule));
  }
  schedules = std::move(kept);
  return due;
}

void remove_schedule_by_id(std::vector<Schedule>& schedules, std::string_view id) {
  std::erase_if(schedules, [&](const Schedule& schedule) { return schedule.id == id; });
}

}  // namespace veska
