#include "app/commands/command_families.h"
#include "app/commands/command_registry.h"
#include "engine/engine.h"
#include "engine/engine_status_record.h"

namespace veska {

void register_engine_commands(CommandRegistry& registry) {
  registry.add("engine_status", bind_command([](AppState& state) { return read_engine_status(state.engine); }, state_param));
  // Asynchronous in the command table: the registry runs it on a task of its
  // own, so waiting here for the whole routine is fine. The app handle
  // announces each status to the page.
  registry.add("start_engine",
               bind_command([](AppState& state, const platform::AppHandle& app) {
                 return start_engine(app, state.engine, state.config.engine);
               }, state_param, app_param));
}

}  // namespace veska
