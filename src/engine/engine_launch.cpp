#include "engine/engine_launch.h"

#include <exception>
#include <future>
#include <memory>

#include "engine/engine_port.h"
#include "engine/local_engine.h"
#include "engine/server_arguments.h"
#include "engine/server_end_text.h"
#include "platform/descriptor.h"
#include "platform/files.h"
#include "platform/http.h"
#include "platform/memory.h"
#include "platform/output_log.h"
#include "platform/process.h"
#include "platform/random_token.h"

namespace veska {
namespace fs = std::filesystem;
namespace http = platform::http;

namespace {

// Bytes of the random source in the server's key.
constexpr std::size_t kKeyBytes = 32;
// The server reads its key from here (as it would from --api-key), so that it
// never shows in the process list, which every user of the computer can read.
constexpr const char* kKeyVariable = "LLAMA_API_KEY";
// How long the rest of an ended server's output may take to arrive; a
// descendant that keeps the pipe open must not hold the status back.
constexpr auto kOutputDrain = std::chrono::seconds(1);

std::optional<platform::ChildProcess> take_process(LocalEngine& engine) {
  std::lock_guard lock(engine.server_mutex);
  return std::exchange(engine.server, std::nullopt);
}

// How the server in the slot ended, once it has (an emptied slot counts).
// Its end is then the start's to report.
std::optional<platform::ExitStatus> server_ended(LocalEngine& engine) {
  std::lock_guard lock(engine.server_mutex);
  std::optional<platform::ExitStatus> ended = engine.server ? engine.server->ended() : platform::ExitStatus{};
  if (ended) engine.end_reported = engine.launches;
  return ended;
}

// When the server ended. While it loaded its model it was working; once ready,
// it was if its last lines show a request it had not finished.
enum class EndedWhile { Loading, Ready };

// How the server ended, once the rest of its output has come.
std::string exit_text(const platform::ExitStatus& status, platform::OutputLog& output, const fs::path& log,
                      ServerFacts facts, EndedWhile ended_while) {
  output.wait_for_end(kOutputDrain);
  const std::vector<std::string> lines = output.last_lines(kServerLinesSearched);
  facts.working = ended_while == EndedWhile::Loading || was_answering(lines);
  return server_exit_text(status, lines, log, facts);
}

// A server that ended by itself after it was ready (or after its health wait
// gave up) leaves an "error" status saying how. One stopped on purpose, or
// replaced, or ending while a start is running (which reports it), does not.
void report_end(const platform::AppHandle& app, LocalEngine& engine, std::uint64_t launch,
                const platform::ExitStatus& status, platform::OutputLog& output, const fs::path& log,
                const ServerFacts& facts) {
  const std::string text = exit_text(status, output, log, facts, EndedWhile::Ready);
  std::lock_guard starting(engine.starting_mutex);
  if (engine.starting) return;
  {
    std::lock_guard lock(engine.server_mutex);
    if (engine.launches != launch || !engine.server || engine.end_reported == launch) return;
  }
  const std::string current = read_engine_status(engine).state;
  if (current != "ready" && current != "error") return;
  set_engine_status(app, engine, {.state = "error", .modelId = std::nullopt, .detail = text});
}

std::string still_starting_text(const EngineConfig& config) {
  const auto limit = config.health_wait_limit.count();
  const std::string waited = limit >= 1000 ? std::to_string(limit / 1000) + " s" : std::to_string(limit) + " ms";
  return "llama-server is still loading the model after " + waited +
         " (a large model on a slow disk takes a while); the engine is ready as soon as it answers";
}

// A server just launched: the key it answers to, its output and what an end
// of it is explained with.
struct LaunchedServer {
  std::string key;
  std::shared_ptr<platform::OutputLog> output;
  fs::path log;
  ServerFacts facts;
};

// Spawns the server with a new key into the engine's slot and keeps its
// output in the engine's log. Its end, should it come after the start, is
// reported on the engine's own runner.
Result<LaunchedServer> spawn_server(const platform::AppHandle& app, LocalEngine& engine, const EngineConfig& config,
                                    const fs::path& program, const fs::path& model_path, std::uint32_t layers) {
  LaunchedServer server{
      // Other users of the computer and the web pages in the user's browser
      // reach the port too; only who holds the key is answered.
      .key = platform::random_token(kKeyBytes),
      .output = nullptr,
      .log = engine.data_dir / kEngineLogName,
      .facts = {.model_path = model_path,
                .model_bytes = platform::file_size_through_links(model_path).value_or(0),
                .memory_bytes = config.total_memory_bytes.value_or(platform::total_memory_bytes())},
  };
  const std::vector<std::string> arguments = server_arguments(model_path, layers, processor_room(), config.port);
  std::string heading = "starting " + program.string();
  for (const auto& argument : arguments) heading += " " + argument;
  std::uint64_t launch = 0;
  {
    std::lock_guard lock(engine.server_mutex);
    launch = ++engine.launches;
  }
  // Whoever reports the server's end reads its output, which is set up only
  // once the server runs.
  std::promise<std::shared_ptr<platform::OutputLog>> output_promise;
  std::shared_future<std::shared_ptr<platform::OutputLog>> output_future = output_promise.get_future().share();
  auto on_exit = [app, &engine, launch, output_future, log = server.log, facts = server.facts](
                     platform::ExitStatus status) {
    engine.end_reports.post([app, &engine, launch, output_future, log, facts, status] {
      // None when its output could not be kept: the start reported that.
      if (const auto output = output_future.get()) report_end(app, engine, launch, status, *output, log, facts);
    });
  };
  // ggml loads its processor backends from the program's folder and from the
  // working folder: working in its own folder, the server never loads a
  // library that happens to lie where the app was started.
  const fs::path program_path = fs::absolute(program);
  auto child = platform::spawn_process({.program = program_path,
                                        .args = arguments,
                                        .env_overlay = {{kKeyVariable, server.key}},
                                        .working_dir = program_path.parent_path(),
                                        .pipe_stdout = true,
                                        .stderr_to_stdout = true,
                                        .on_exit = std::move(on_exit)});
  if (!child) return make_error("failed to start llama-server: " + child.error());
  const int output_fd = child->take_stdout();
  // In the slot before anything else can fail: whatever does, the server is
  // ended with it, never left running unseen.
  {
    std::lock_guard lock(engine.server_mutex);
    engine.server = std::move(child).value();
  }
  try {
    server.output = config.start_output_log(output_fd, server.log, config.engine_log_max_bytes, heading);
  } catch (const std::exception& error) {
    // Nothing took the pipe: a drain that could not start was never handed it.
    platform::close_descriptor(output_fd);
    output_promise.set_value(nullptr);
    stop_engine_process(engine);
    return make_error(std::string("failed to keep llama-server's output: ") + error.what());
  }
  output_promise.set_value(server.output);
  return server;
}

// Asks the launched server for its health until it answers; its end while it
// loads is the error. Past the configured attempts or wait limit the status
// says it is still starting, and the wait goes on.
Result<EngineStatus> wait_for_health(const platform::AppHandle& app, LocalEngine& engine, const EngineConfig& config,
                                     const std::string& model_id, const LaunchedServer& server) {
  const std::string base_url = engine_base_url(config.port);
  const std::string health_url = base_url + "/health";
  // The requests' own time counts too: a server that takes connections but
  // never answers must not stretch the wait past its limit.
  const std::int64_t slow_at = config.clock->now_ms() + config.health_wait_limit.count();
  bool told_slow = false;
  for (int attempt = 0;; ++attempt) {
    config.clock->sleep_for(config.health_interval);
    // A server that has ended will never answer; its output tells why.
    if (auto ended = server_ended(engine)) {
      return make_error(exit_text(*ended, *server.output, server.log, server.facts, EndedWhile::Loading));
    }
    const std::chrono::milliseconds left{slow_at - config.clock->now_ms()};
    if (!told_slow && (attempt >= config.health_attempts || left.count() <= 0)) {
      // A big model on a slow disk may take longer; it is left to load.
      told_slow = true;
      set_engine_status(app, engine,
                        {.state = "starting", .modelId = model_id, .detail = still_starting_text(config), .overdue = true});
    }
    const auto time_limit = told_slow ? config.health_request_timeout : std::min(config.health_request_timeout, left);
    auto reply = http::send({.url = health_url, .time_limit = time_limit});
    if (reply && http::is_success(reply->status)) {
      // Whoever answered, it was not ours if ours has ended meanwhile.
      if (auto ended = server_ended(engine)) {
        return make_error(port_taken_text(config.port) + ": " +
                          exit_text(*ended, *server.output, server.log, server.facts, EndedWhile::Loading));
      }
      return EngineStatus{
          .state = "ready", .modelId = model_id, .detail = std::nullopt, .baseUrl = base_url, .apiKey = server.key};
    }
  }
}

}  // namespace

void stop_engine_process(LocalEngine& engine, EngineReap reap) {
  auto previous = take_process(engine);
  if (!previous) return;
  // A server that has already ended is no reason to stop.
  (void)previous->kill_tree();
  if (reap == EngineReap::Wait) {
    previous->wait();
  } else {
    previous->close_handles();
  }
}

Result<EngineStatus> launch_engine(const platform::AppHandle& app, LocalEngine& engine, const EngineConfig& config,
                                   const fs::path& program, const fs::path& model_path, const ModelSpec& model,
                                   std::uint32_t layers) {
  const std::string id(model.id);
  // A file that is no model (an error page saved in its place) would only
  // make the server fail, at every start, without saying so plainly.
  if (auto problem = model_file_problem(model_path)) return make_error(*problem);
  set_engine_status(app, engine, {.state = "starting", .modelId = id});

  // The port is fixed: the previous server must be gone before the next one
  // tries to listen on it, and a server someone else runs there must never
  // be taken for ours (it would receive the user's prompts).
  stop_engine_process(engine);
  if (auto refused = wait_for_free_port(app, engine, config, id)) return make_error(*refused);

  auto server = spawn_server(app, engine, config, program, model_path, layers);
  if (!server) return make_error(server.error());
  return wait_for_health(app, engine, config, id, *server);
}

}  // namespace veska
