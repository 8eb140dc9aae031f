#pragma once
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "lib/records/host_event.h"
#include "lib/records/user_records.h"

namespace veska {

// Sent with each schedule that has come due.
inline constexpr HostEvent<Schedule> schedule_due_event{"schedule-due"};

// When a recurring schedule is next due: lastRunMs + everyMinutes * 60000,
// held at the largest 64-bit value instead of wrapping.
std::uint64_t next_recurring_run_ms(std::uint64_t last_run, std::uint64_t every_minutes);

// Decides whether `schedule` is due at `now_ms`; a copy of a due one, with
// lastRunMs = now_ms, goes to `due`. A recurring schedule that fired gets that
// lastRunMs too. A one-shot stays as it is, and so stays due, until the page
// removes it once it has taken the prompt: a page that goes away before that
// (a reload, a crash, the window closed) hears of it again. Returns whether
// the schedule changed.
bool schedule_due_check(std::uint64_t now_ms, std::vector<Schedule>& due, Schedule& schedule);

// Applies the due check to each schedule in list order; gives the due
// schedules in list order, and whether any of the list changed.
struct TickOutcome {
  std::vector<Schedule> due;
  bool changed = false;
};
TickOutcome tick_schedules(std::vector<Schedule>& schedules, std::uint64_t now_ms);

inline constexpr std::string_view kSchedulesFile = "schedules.json";

// The store. Every read-modify-write of the file happens under this lock, so a
// tick never undoes a concurrent add or remove.
std::mutex& schedules_file_mutex();
std::vector<Schedule> load_schedules(const std::filesystem::path& data_dir);
Status save_schedules(const std::filesystem::path& data_dir, const std::vector<Schedule>& schedules);

std::vector<Schedule> list_schedules(const std::filesystem::path& data_dir);
Status add_schedule(const std::filesystem::path& data_dir, Schedule schedule);
Status remove_schedule(const std::filesystem::path& data_dir, std::string_view id);
// Keeps, in order, every schedule whose id is not byte-for-byte `id`.
void remove_schedule_by_id(std::vector<Schedule>& schedules, std::string_view id);

using SchedulesSaver = std::function<Status(const std::filesystem::path&, const std::vector<Schedule>&)>;

// One tick at `now_ms`: fires the due schedules, saves the list once with
// `save` when that changed it, then announces each due schedule in list order.
void run_schedule_tick(const std::filesystem::path& data_dir, std::uint64_t now_ms,
                       const std::function<void(const Schedule&)>& announce,
                       const SchedulesSaver& save = save_schedules);



}  // namespace veska
