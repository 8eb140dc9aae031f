#include "app/commands/command_families.h"
#include "engine/engine.h"
#include "engine/engine_status_record.h"

namespace veska {

std::vector<Command> engine_commands() {
  return {
      sync_command("engine_status", [](AppState& state) { return read_engine_status(state.engine); }, state_param),
      // Asynchronous, so waiting here for the whole routine (a download, the
      // server's health) holds up no other command. The app handle announces
      // each status to the page.
      async_command("start_engine", [](AppState& state, const platform::AppHandle& app) {
        return start_engine(app, state.engine, state.config.engine);
      }, state_param, app_param),
  };
}

}  // namespace veska
