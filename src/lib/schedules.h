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

// Whether `schedule` is due at `now_ms`; a copy of a due one, with lastRunMs =
// now_ms, goes to `due`. The schedule itself stays as it is, and so stays due,
// until the page has sent its prompt: it then removes a one-shot, and records
// a repeating one's run (record_schedule_run). A page that goes away before
// that (a reload, a crash, the window closed) hears of it again.
void schedule_due_check(std::uint64_t now_ms, std::vector<Schedule>& due, const Schedule& schedule);

// Applies the due check to each schedule in list order; gives the due
// schedules in list order.
std::vector<Schedule> tick_schedules(const std::vector<Schedule>& schedules, std::uint64_t now_ms);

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

// Records that the page sent the prompt of the repeating schedule(s) `id` at
// the run `run_ms` (the lastRunMs it was announced with). When the file cannot
// be written (a full disk, say), this process keeps the run and the tick
// tries the write again, so the schedule does not come due at every tick
// meanwhile. A one-shot or an unknown id is left alone.
void record_schedule_run(const std::filesystem::path& data_dir, std::string_view id, std::uint64_t run_ms,
                         const SchedulesSaver& save = save_schedules);

// One tick at `now_ms`: writes with `save` the runs this process could not
// write before, then announces each due schedule in list order.
void run_schedule_tick(const std::filesystem::path& data_dir, std::uint64_t now_ms,
                       const std::function<void(const Schedule&)>& announce,
                       const SchedulesSaver& save = save_schedules);

}  // namespace veska
