#include "app/commands/command_families.h"
#include "app/commands/command_registry.h"
#include "lib/schedules.h"

namespace veska {

void register_schedule_commands(CommandRegistry& registry) {
  registry.add("schedules_list",
               bind_command([](AppState& state) { return list_schedules(state.data_dir); }, state_param));
  registry.add(
      "schedules_add",
      bind_command([](AppState& state, Schedule schedule) { return add_schedule(state.data_dir, std::move(schedule)); },
                   state_param, arg<Schedule>("schedule")));
  registry.add("schedules_remove",
               bind_command([](AppState& state, std::string id) { return remove_schedule(state.data_dir, id); },
                            state_param, arg<std::string>("id")));
}

}  // namespace veska
