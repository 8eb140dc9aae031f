/*
 * Registers the page's schedule commands, each synchronous, handing the data folder and the parsed
 * arguments to the schedule store functions.
 */
#include "app/commands/command_families.h"
#include "lib/schedules.h"

namespace veska {

std::vector<Command> schedule_commands() {
  return {
      sync_command("schedules_list", [](AppState& state) { return list_schedules(state.data_dir); }, state_param),
      sync_command("schedules_add", [](AppState& state, Schedule schedule) {
        return add_schedule(state.data_dir, std::move(schedule));
      }, state_param, arg<Schedule>("schedule")),
      sync_command("schedules_remove", [](AppState& state, std::string id) {
        return remove_schedule(state.data_dir, id);
      }, state_param, arg<std::string>("id")),
      sync_command("schedules_record_run", [](AppState& state, std::string id, std::uint64_t last_run_ms) {
        // The run is recorded without passing a result on, so Unit{} gives the command an empty
        // reply.
        record_schedule_run(state.data_dir, id, last_run_ms);
        return Unit{};
      }, state_param, arg<std::string>("id"), arg<std::uint64_t>("lastRunMs")),
  };
}

}  // namespace veska
