#include "lib/records/record.h"
#include "lib/records/user_records.h"
#include "lib/schedules.h"
#include "lib/stores/json_store.h"
#include "lib/stores/store_limits.h"
#include "lib/stores/store_lock.h"
#include "platform/files.h"
#include "platform/log.h"

#include <map>
#include <string>

namespace veska {

namespace fs = std::filesystem;

namespace {

// Runs of repeating schedules this process recorded but could not write (a
// full disk, say), by data folder and schedule id; under the file's lock.
// Never destroyed: the tick may still run while the process ends.
std::map<fs::path, std::map<std::string, std::uint64_t, std::less<>>>& unsaved_runs() {
  static auto* runs = new std::map<fs::path, std::map<std::string, std::uint64_t, std::less<>>>;
  return *runs;
}

bool is_repeating(const Schedule& schedule) { return !schedule.atMs && schedule.everyMinutes; }

// Moves the last run of each repeating schedule `id` on to `run_ms`, never
// back; gives whether any moved.
bool move_last_run(std::vector<Schedule>& schedules, std::string_view id, std::uint64_t run_ms) {
  bool moved = false;
  for (auto& schedule : schedules) {
    if (schedule.id != id || !is_repeating(schedule)) continue;
    if (schedule.lastRunMs && *schedule.lastRunMs >= run_ms) continue;
    schedule.lastRunMs = run_ms;
    moved = true;
  }
  return moved;
}

// The file's list with the runs this process could not write; gives whether
// any of them is not in the file.
bool apply_unsaved_runs(const fs::path& data_dir, std::vector<Schedule>& schedules) {
  auto kept = unsaved_runs().find(data_dir);
  if (kept == unsaved_runs().end()) return false;
  bool moved = false;
  for (const auto& [id, run_ms] : kept->second) moved = move_last_run(schedules, id, run_ms) || moved;
  return moved;
}

// The list as this process knows it, for a change made under the lock.
std::vector<Schedule> load_known_schedules(const fs::path& data_dir) {
  auto schedules = load_schedules(data_dir);
  apply_unsaved_runs(data_dir, schedules);
  return schedules;
}

// Writes a list that holds every unsaved run; once written, none is left.
Status save_known_schedules(const fs::path& data_dir, const std::vector<Schedule>& schedules,
                            const SchedulesSaver& save = save_schedules) {
  Status saved = save(data_dir, schedules);
  if (saved) unsaved_runs().erase(data_dir);
  return saved;
}

}  // namespace

std::mutex& schedules_file_mutex() { return store_lock(kSchedulesFile); }

std::vector<Schedule> load_schedules(const fs::path& data_dir) {
  auto text = platform::read_text_file(data_dir / kSchedulesFile, kMaxStoreFileBytes);
  if (!text) return {};
  auto list = read_record_text<std::vector<Schedule>>(*text);
  if (!list) return {};
  return std::move(list).value();
}

Status save_schedules(const fs::path& data_dir, const std::vector<Schedule>& schedules) {
  return write_store(data_dir, kSchedulesFile, schedules);
}

std::vector<Schedule> list_schedules(const fs::path& data_dir) {
  std::lock_guard lock(schedules_file_mutex());
  return load_known_schedules(data_dir);
}

Status add_schedule(const fs::path& data_dir, Schedule schedule) {
  std::lock_guard lock(schedules_file_mutex());
  auto schedules = load_known_schedules(data_dir);
  schedules.push_back(std::move(schedule));
  return save_known_schedules(data_dir, schedules);
}

Status remove_schedule(const fs::path& data_dir, std::string_view id) {
  std::lock_guard lock(schedules_file_mutex());
  auto schedules = load_known_schedules(data_dir);
  remove_schedule_by_id(schedules, id);
  return save_known_schedules(data_dir, schedules);
}

void record_schedule_run(const fs::path& data_dir, std::string_view id, std::uint64_t run_ms,
                         const SchedulesSaver& save) {
  std::lock_guard lock(schedules_file_mutex());
  auto schedules = load_known_schedules(data_dir);
  if (!move_last_run(schedules, id, run_ms)) return;
  Status saved = save_known_schedules(data_dir, schedules, save);
  if (saved) return;
  // Forgetting the run would make the schedule due again at every tick, its
  // prompt sent each time: keep it, and let the tick write it once it can.
  unsaved_runs()[data_dir][std::string(id)] = run_ms;
  platform::log_line("the last run of schedule " + std::string(id) + " could not be saved to " +
                     (data_dir / kSchedulesFile).string() + ": " + saved.error() +
                     "; it is kept and written once the file can be");
}

void run_schedule_tick(const fs::path& data_dir, std::uint64_t now_ms,
                       const std::function<void(const Schedule&)>& announce, const SchedulesSaver& save) {
  std::vector<Schedule> due;
  {
    std::lock_guard lock(schedules_file_mutex());
    auto schedules = load_schedules(data_dir);
    // Only the write of a kept run is tried again; the run itself stands.
    if (apply_unsaved_runs(data_dir, schedules)) {
      (void)save_known_schedules(data_dir, schedules, save);
    } else {
      // Written since, or their schedules are gone.
      unsaved_runs().erase(data_dir);
    }
    due = tick_schedules(schedules, now_ms);
  }
  for (const auto& schedule : due) announce(schedule);
}

}  // namespace veska
