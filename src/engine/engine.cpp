#include "engine/engine.h"

#include <exception>
#include <utility>

#include "engine/engine_install.h"
#include "engine/engine_launch.h"
#include "engine/engine_settings.h"
#include "engine/model_catalog.h"
#include "engine/server_arguments.h"
#include "platform/memory.h"
#include "platform/os_error.h"

namespace veska {
namespace fs = std::filesystem;

namespace {

constexpr const char* kRunCutShort = "the engine routine stopped unexpectedly";

// Holds the "starting" flag for one run and lowers it however the run ends,
// or no later call could start. A run cut short by an exception leaves an
// "error" status behind; the exception itself goes on to the command layer.
class StartingRun {
 public:
  StartingRun(const platform::AppHandle& app, LocalEngine& engine)
      : app_(app), engine_(engine), exceptions_(std::uncaught_exceptions()) {}
  StartingRun(const StartingRun&) = delete;
  StartingRun& operator=(const StartingRun&) = delete;

  ~StartingRun() {
    // Published while the flag still stands, as a finished run's status is.
    if (std::uncaught_exceptions() > exceptions_) {
      set_engine_status(app_, engine_, {.state = "error", .modelId = std::nullopt, .detail = kRunCutShort});
    }
    std::lock_guard starting(engine_.starting_mutex);
    engine_.starting = false;
  }

 private:
  const platform::AppHandle& app_;
  LocalEngine& engine_;
  int exceptions_;
};

}  // namespace

Result<EngineStatus> ensure_engine(const platform::AppHandle& app, LocalEngine& engine, const EngineConfig& config) {
  const ModelSpec& model = choose_model(config.total_memory_bytes.value_or(platform::total_memory_bytes()));
  const std::uint32_t layers = gpu_layers(load_max_gpu_percent(engine));

  std::error_code error;
  fs::create_directories(models_dir(engine), error);
  if (error) return platform::os_error(error.value());
  const fs::path model_file = model_path(engine, model);

  auto found = find_llama_server(engine, config);
  if (!found) return std::move(found).take_error();
  std::optional<fs::path> program = std::move(found).value();
  if (!program) {
    auto installed = install_engine(app, engine, config);
    if (!installed) return std::move(installed).take_error();
    program = std::move(installed).value();
  }

  if (!is_model_cached(engine, model)) {
    Status downloaded = download_model(app, engine, model, model_url(model, config.model_host), model_file);
    if (!downloaded) return std::move(downloaded).take_error();
  }

  return launch_engine(app, engine, config, *program, model_file, model, layers);
}

namespace {

// Whether a start asked the run to launch the server again, which it then
// does; the request is used up.
bool take_restart_request(LocalEngine& engine) {
  std::lock_guard starting(engine.starting_mutex);
  return std::exchange(engine.restart_asked, false);
}

}  // namespace

Result<EngineStatus> start_engine(const platform::AppHandle& app, LocalEngine& engine, const EngineConfig& config) {
  {
    std::lock_guard starting(engine.starting_mutex);
    EngineStatus current = read_engine_status(engine);
    if (engine.starting) {
      // A server past its wait may be hung for good: the run in progress
      // sees it end and launches another.
      if (current.state == "starting" && current.overdue.value_or(false) && !engine.restart_asked) {
        engine.restart_asked = true;
        stop_engine_process(engine);
      }
      return current;
    }
    if (current.state == "ready") return current;
    engine.starting = true;
    engine.restart_asked = false;
  }
  const StartingRun run(app, engine);

  Result<EngineStatus> outcome = ensure_engine(app, engine, config);
  while (take_restart_request(engine)) outcome = ensure_engine(app, engine, config);
  EngineStatus final_status = outcome ? outcome.value() : EngineStatus{.state = "error", .modelId = std::nullopt, .detail = outcome.error(), .baseUrl = std::nullopt};
  // Published while the flag still stands, so a call arriving in between sees
  // the final status instead of starting a second run.
  set_engine_status(app, engine, final_status);
  return outcome;
}

}  // namespace veska
