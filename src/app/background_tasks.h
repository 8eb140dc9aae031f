#pragma once
// The two endless background loops that setup starts and releases. Their
// bodies belong to the control-plane client and the schedule tick; each runs
// on a worker thread of its own for the life of the process.
#include "platform/app_handle.h"

namespace veska {

// Registers the device with the control plane and sends its heartbeat.
void control_plane_task(platform::AppHandle app);

// Emits "schedule-due" for every schedule that has come due (schedules_task.h).
void scheduler_task(platform::AppHandle app);

}  // namespace veska
