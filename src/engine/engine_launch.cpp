#include "engine/engine_launch.h"

#include <algorithm>
#include <future>

#include "engine/engine_state.h"
#include "platform/http.h"
#include "platform/local_port.h"
#include "platform/output_log.h"
#include "platform/process.h"
#include "platform/runtime.h"

namespace veska {
namespace fs = std::filesystem;
namespace http = platform::http;

namespace {

constexpr const char* kNotHealthy = "engine did not become healthy in time";
// The lines of the server's output an error text shows.
constexpr std::size_t kLastLines = 5;
// How long the rest of an ended server's output may take to arrive; a
// descendant that keeps the pipe open must not hold the status back.
constexpr auto kOutputDrain = std::chrono::seconds(1);

std::optional<platform::ChildProcess> take_process(EngineState& state) {
  std::lock_guard lock(state.engine_process_mutex);
  return std::exchange(state.engine_process, std::nullopt);
}

// How the server in the slot ended, once it has (an emptied slot counts).
// Its end is then the start's to report.
std::optional<platform::ExitStatus> server_ended(EngineState& state) {
  std::lock_guard lock(state.engine_process_mutex);
  std::optional<platform::ExitStatus> ended =
      state.engine_process ? state.engine_process->ended() : platform::ExitStatus{};
  if (ended) state.engine_end_reported = state.engine_launches;
  return ended;
}

std::string exit_text(const platform::ExitStatus& status, platform::OutputLog& output, const fs::path& log) {
  output.wait_for_end(kOutputDrain);
  return server_exit_text(status, output.last_lines(kLastLines), log);
}

// A server that ended by itself after it was ready (or after its health wait
// gave up) leaves an "error" status saying how. One stopped on purpose, or
// replaced, or ending while a start is running (which reports it), does not.
void report_end(const platform::AppHandle& app, EngineState& state, std::uint64_t launch,
                const platform::ExitStatus& status, platform::OutputLog& output, const fs::path& log) {
  const std::string text = exit_text(status, output, log);
  std::lock_guard starting(state.engine_starting_mutex);
  if (state.engine_starting) return;
  {
    std::lock_guard lock(state.engine_process_mutex);
    if (state.engine_launches != launch || !state.engine_process || state.engine_end_reported == launch) return;
  }
  const std::string current = read_engine_status(state).state;
  if (current != "ready" && current != "error") return;
  set_engine_status(app, state, {.state = "error", .modelId = std::nullopt, .detail = text});
}

}  // namespace

std::string port_taken_text(int port) { return "port " + std::to_string(port) + " is in use by another program"; }

std::string server_exit_text(const platform::ExitStatus& status, const std::vector<std::string>& last_lines,
                             const fs::path& log) {
  std::string text;
  if (status.signal != 0) {
    text = "llama-server was ended by signal " + std::to_string(status.signal) + " (" +
           platform::signal_description(status.signal) + ")";
  } else if (status.code >= 0) {
    text = "llama-server exited with code " + std::to_string(status.code);
  } else {
    text = "llama-server ended";
  }
  if (last_lines.empty()) return text + " without any output (log: " + log.string() + ")";
  text += ". Its last output:";
  for (const auto& line : last_lines) text += "\n" + line;
  return text + "\n(full log: " + log.string() + ")";
}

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
  // tries to listen on it, and a server someone else runs there must never
  // be taken for ours (it would receive the user's prompts).
  stop_engine_process(state);
  if (platform::tcp_port_taken(kEngineHost, config.port)) return make_error(port_taken_text(config.port));

  const fs::path log = state.data_dir / kEngineLogName;
  const std::vector<std::string> arguments = server_arguments(model_path, layers, config.port);
  std::string heading = "starting " + program.string();
  for (const auto& argument : arguments) heading += " " + argument;
  std::uint64_t launch = 0;
  {
    std::lock_guard lock(state.engine_process_mutex);
    launch = ++state.engine_launches;
  }
  // Whoever reports the server's end reads its output, which is set up only
  // once the server runs.
  std::promise<std::shared_ptr<platform::OutputLog>> output_promise;
  std::shared_future<std::shared_ptr<platform::OutputLog>> output_future = output_promise.get_future().share();
  // The handle keeps the state alive as long as the server may still end.
  auto on_exit = [app, &state, launch, output_future, log](platform::ExitStatus status) {
    platform::spawn_task([app, &state, launch, output_future, log, status] {
      report_end(app, state, launch, status, *output_future.get(), log);
    }).release();
  };
  auto child = platform::spawn_process({.program = program,
                                        .args = arguments,
                                        .pipe_stdout = true,
                                        .stderr_to_stdout = true,
                                        .on_exit = std::move(on_exit)});
  if (!child) return make_error("failed to start llama-server: " + child.error());
  const auto output = platform::OutputLog::start(child->take_stdout(), log, config.engine_log_max_bytes, heading);
  output_promise.set_value(output);
  platform::OutputLog& server_output = *output;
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
    // A server that has ended will never answer; its output tells why.
    if (auto ended = server_ended(state)) return make_error(exit_text(*ended, server_output, log));
    const std::chrono::milliseconds left{give_up_at - config.clock->now_ms()};
    if (left.count() <= 0) break;
    auto reply = http::send({.url = health_url, .time_limit = std::min(config.health_request_timeout, left)});
    if (reply && http::is_success(reply->status)) {
      // Whoever answered, it was not ours if ours has ended meanwhile.
      if (auto ended = server_ended(state)) {
        return make_error(port_taken_text(config.port) + ": " + exit_text(*ended, server_output, log));
      }
      return EngineStatus{.state = "ready", .modelId = id, .detail = std::nullopt, .baseUrl = base_url};
    }
  }
  return make_error(kNotHealthy);
}

}  // namespace veska
