#include "lib/background_tasks.h"

namespace veska {

// Both loops are filled in by the control-plane client and the schedule tick;
// until then each task ends at once.
void control_plane_task(platform::AppHandle) {}
void scheduler_task(platform::AppHandle) {}

}  // namespace veska
