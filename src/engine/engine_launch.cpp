#include "engine/engine_launch.h"

#include <algorithm>

#include "engine/engine_state.h"
#include "platform/http.h"
#include "platform/process.h"

namespace veska {
namespace fs = std::filesystem;
namespace http = platform::http;

namespace {

constexpr const char* kNotHealthy = "engine did not become healthy in time";

std::optional<platform::ChildProcess> take_process(EngineState& state) {
  std::lock_guard lock(state.engine_process_mutex);
  return std::exchange(state.engine_process, std::nullopt);
}

// True while the server in the slot has not exited.
bool server_running(EngineState& state) {
  std::lock_guard lock(state.engine_process_mutex);
  return state.engine_process && !state.engine_process->try_wait().has_value();
}

}  // namespace

std::uint32_t gpu_layers(std::uint32_t max_gpu_percent) {
  std::uint32_t percent = std::min<std::uint32_t>(max_gpu_percent, 100);
  std::uint32_t layers = percent * 99 / 100;
  return layers < 9 ? 8 : layers;
}

std::vector<std::string> server_arguments(const fs::path& model_path, std::uint32_t layers, int port) {
  return {"-m",   model_path.string(), "--host", kEngineHost,           "--port",  std::to_string(port),
          "-ngl", std::to_string(layers), "-c",  kEngineContextLength, "--jinja", "--no-webui"};
}

void stop_engine_process(EngineState& state, EngineReap reap) {
  auto previous = take_process(state);
  if (!previous) return;
  // A server that has already ended is no reason to stop.
  (void)previous->kill_tree();
  if (reap == EngineReap::Wait) {
    previous->wait();
  } else {
    previous->close_handles();
  }
}

Result<EngineStatus> launch_engine(const platform::AppHandle& app, EngineState& state, const EngineConfig& config,
                                   const fs::path& program, const fs::path& model_path, const ModelSpec& model,
                                   std::uint32_t layers) {
  const std::string id(model.id);
  set_engine_status(app, state, {.state = "starting", .modelId = id});

  // The port is fixed: the previous server must be gone before the next one
  // tries to listen on it.
  stop_engine_process(state);
  auto child = platform::spawn_process({.program = program, .args = server_arguments(model_path, layers, config.port)});
  if (!child) return make_error("failed to start llama-server: " + child.error());
  {
    std::lock_guard lock(state.engine_process_mutex);
    state.engine_process = std::move(child).value();
  }

  const std::string base_url = engine_base_url(config.port);
  const std::string health_url = base_url + "/health";
  // The requests' own time counts too: a server that takes connections but
  // never answers must not stretch the wait past its limit.
  const std::int64_t give_up_at = config.clock->now_ms() + config.health_wait_limit.count();
  for (int attempt = 0; attempt < config.health_attempts; ++attempt) {
    config.clock->sleep_for(config.health_interval);
    // A server that has exited will never answer; its output is discarded,
    // so the reason is as unknown as after a time-out.
    if (!server_running(state)) return make_error(kNotHealthy);
    const std::chrono::milliseconds left{give_up_at - config.clock->now_ms()};
    if (left.count() <= 0) break;
    auto reply = http::send({.url = health_url, .time_limit = std::min(config.health_request_timeout, left)});
    if (reply && http::is_success(reply->status)) {
      return EngineStatus{.state = "ready", .modelId = id, .detail = std::nullopt, .baseUrl = base_url};
    }
  }
  return make_error(kNotHealthy);
}

}  // namespace veska
