#pragma once
// The two endless background loops that setup starts and releases. Their
// bodies belong to the control-plane client and the schedule tick; each runs
// on a worker thread of its own for the life of the process.
#include <chrono>

#include "platform/app_handle.h"
#include "platform/runtime.h"

namespace veska {

// Registers the device with the control plane and sends its heartbeat.
void control_plane_task(platform::AppHandle app);

// Emits "schedule-due" for every schedule that has come due.
void scheduler_task(platform::AppHandle app);

inline constexpr std::chrono::seconds kScheduleTickInterval{30};

// One round of the scheduler task: sleep 30 seconds, then tick at the clock's
// time and send "schedule-due" for each due schedule.
void scheduler_step(const platform::AppHandle& app, platform::Clock& clock);
[[noreturn]] void run_scheduler(platform::AppHandle app, platform::Clock& clock);

}  // namespace veska
