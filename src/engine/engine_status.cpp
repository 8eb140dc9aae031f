#include "engine/engine_status.h"

#include "engine/engine_config.h"
#include "engine/engine_state.h"
#include "engine/engine_status_record.h"

namespace veska {

std::string engine_status_json(const EngineStatus& status) { return write_record_compact(status); }

EngineStatus read_engine_status(EngineState& state) {
  std::lock_guard lock(state.engine_status_mutex);
  return state.current_engine_status;
}

void set_engine_status(const platform::AppHandle& app, EngineState& state, EngineStatus status) {
  std::string payload = engine_status_json(status);
  {
    std::lock_guard lock(state.engine_status_mutex);
    state.current_engine_status = std::move(status);
  }
  app.emit_event(engine_status_event.name, std::move(payload));
}

std::string engine_base_url(int port) { return std::string("http://") + kEngineHost + ":" + std::to_string(port); }

}  // namespace veska
