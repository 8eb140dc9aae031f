#include "engine/engine_status.h"

#include <nlohmann/json.hpp>

#include "engine/engine_config.h"
#include "lib/app_state.h"

namespace veska {

std::string engine_status_json(const EngineStatus& status) {
  nlohmann::ordered_json json;
  json["state"] = status.state;
  if (status.modelId) json["modelId"] = *status.modelId;
  if (status.detail) json["detail"] = *status.detail;
  if (status.baseUrl) json["baseUrl"] = *status.baseUrl;
  return json.dump();
}

EngineStatus read_engine_status(AppState& state) {
  std::lock_guard lock(state.engine_status_mutex);
  return state.current_engine_status;
}

void set_engine_status(const platform::AppHandle& app, EngineStatus status) {
  std::string payload = engine_status_json(status);
  if (auto* state = app.try_state<AppState>()) {
    std::lock_guard lock(state->engine_status_mutex);
    state->current_engine_status = std::move(status);
  }
  app.emit_event("engine-status", std::move(payload));
}

const EngineConfig& engine_config(const platform::AppHandle& app) {
  static const EngineConfig defaults;
  if (auto* config = app.try_state<EngineConfig>()) return *config;
  return defaults;
}

}  // namespace veska
