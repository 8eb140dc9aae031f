#include "engine/engine.h"

#include <stdexcept>

#include "engine/engine_config.h"
#include "engine/engine_install.h"
#include "engine/engine_launch.h"
#include "engine/engine_settings.h"
#include "engine/engine_state.h"
#include "engine/model_catalog.h"
#include "platform/memory.h"
#include "platform/os_error.h"

namespace veska {
namespace fs = std::filesystem;

namespace {

EngineState& engine_state(const platform::AppHandle& app) {
  auto* state = app.try_state<EngineState>();
  // Commands and tasks only exist once setup registered the state.
  if (!state) throw std::logic_error("application state is not registered");
  return *state;
}

}  // namespace

Result<EngineStatus> ensure_engine(const platform::AppHandle& app) {
  EngineState& state = engine_state(app);
  const EngineConfig& config = engine_config(app);

  const ModelSpec& model = choose_model(config.total_memory_bytes.value_or(platform::total_memory_bytes()));
  const std::uint32_t layers = gpu_layers(load_max_gpu_percent(state));

  std::error_code error;
  fs::create_directories(models_dir(state), error);
  if (error) return platform::os_error(error.value());
  const fs::path model_file = model_path(state, model);

  std::optional<fs::path> program = find_llama_server(state, config);
  if (!program) {
    auto installed = install_engine(app, state, config);
    if (!installed) return std::move(installed).take_error();
    program = std::move(installed).value();
  }

  if (!is_model_cached(state, model)) {
    Status downloaded = download_model(app, model, model_url(model, config.model_host), model_file);
    if (!downloaded) return std::move(downloaded).take_error();
  }

  return launch_engine(app, state, config, *program, model_file, model, layers);
}

Result<EngineStatus> start_engine(const platform::AppHandle& app) {
  {
    EngineState& state = engine_state(app);
    std::lock_guard starting(state.engine_starting_mutex);
    EngineStatus current = read_engine_status(state);
    if (state.engine_starting || current.state == "ready") return current;
    state.engine_starting = true;
  }

  Result<EngineStatus> outcome = make_error("");
  try {
    outcome = ensure_engine(app);
  } catch (const std::exception& e) {
    // The flag must come down whatever happens, or no later call could start.
    outcome = make_error(e.what());
  }
  EngineStatus final_status = outcome ? outcome.value() : EngineStatus{.state = "error", .modelId = std::nullopt, .detail = outcome.error(), .baseUrl = std::nullopt};
  // Published while the flag still stands, so a call arriving in between sees
  // the final status instead of starting a second run.
  set_engine_status(app, final_status);
  {
    EngineState& state = engine_state(app);
    std::lock_guard starting(state.engine_starting_mutex);
    state.engine_starting = false;
  }
  return outcome;
}

EngineStatus engine_status(const platform::AppHandle& app) { return read_engine_status(engine_state(app)); }

}  // namespace veska
