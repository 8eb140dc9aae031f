#pragma once
// The schedule loop: every 30 seconds, the schedules that have come due are
// sent to the page with "schedule-due".
#include <chrono>

#include "platform/app_handle.h"
#include "platform/runtime.h"

namespace veska {

inline constexpr std::chrono::seconds kScheduleTickInterval{30};

// One round: sleep 30 seconds, then tick at the clock's time and send
// "schedule-due" for each due schedule.
void scheduler_step(const platform::AppHandle& app, platform::Clock& clock);
[[noreturn]] void run_scheduler(platform::AppHandle app, platform::Clock& clock);

}  // namespace veska
