#include "lib/records/record.h"
#include "lib/records/user_records.h"
#include "lib/schedules.h"
#include "lib/stores/json_store.h"
#include "lib/stores/store_limits.h"
#include "lib/stores/store_lock.h"
#include "platform/files.h"

namespace veska {

namespace fs = std::filesystem;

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
  return load_schedules(data_dir);
}

Status add_schedule(const fs::path& data_dir, Schedule schedule) {
  std::lock_guard lock(schedules_file_mutex());
  auto schedules = load_schedules(data_dir);
  schedules.push_back(std::move(schedule));
  return save_schedules(data_dir, schedules);
}

Status remove_schedule(const fs::path& data_dir, std::string_view id) {
  std::lock_guard lock(schedules_file_mutex());
  auto schedules = load_schedules(data_dir);
  remove_schedule_by_id(schedules, id);
  return save_schedules(data_dir, schedules);
}

void run_schedule_tick(const fs::path& data_dir, std::uint64_t now_ms,
                       const std::function<void(const Schedule&)>& announce, const SchedulesSaver& save) {
  std::vector<Schedule> due;
  {
    std::lock_guard lock(schedules_file_mutex());
    auto schedules = load_schedules(data_dir);
    auto ticked = tick_schedules(schedules, now_ms);
    due = std::move(ticked.due);
    if (due.empty()) return;
    // A failed save is not fatal: the same schedules come due again next tick.
    if (ticked.changed) (void)save(data_dir, schedules);
  }
  for (const auto& schedule : due) announce(schedule);
}

}  // namespace veska
