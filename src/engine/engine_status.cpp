/*
 * Keeps the engine's published status under status_mutex: reading returns a copy, and setting
 * stores it and sends its compact JSON as the engine-status event.
 */
#include "engine/engine_status.h"

#include "engine/engine_config.h"
#include "engine/local_engine.h"
#include "engine/engine_status_record.h"

namespace veska {

std::string engine_status_json(const EngineStatus& status) { return write_record_compact(status); }

EngineStatus read_engine_status(LocalEngine& engine) {
  std::lock_guard lock(engine.status_mutex);
  return engine.status;
}

void set_engine_status(const platform::AppHandle& app, LocalEngine& engine, EngineStatus status) {
  // Serialised before the move below empties `status`; the event goes out only after the lock is
  // released.
  std::string payload = engine_status_json(status);
  {
    std::lock_guard lock(engine.status_mutex);
    engine.status = std::move(status);
  }
  app.emit_event(engine_status_event.name, std::move(payload));
}

std::string engine_base_url(int port) { return std::string("http://") + kEngineHost + ":" + std::to_string(port); }

}  // namespace veska
