#include "engine/engine_launch.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <exception>
#include <future>
#include <map>

#include "engine/engine_state.h"
#include "platform/descriptor.h"
#include "platform/files.h"
#include "platform/http.h"
#include "platform/local_port.h"
#include "platform/memory.h"
#include "platform/port_holder.h"
#include "platform/processors.h"
#include "platform/output_log.h"
#include "platform/process.h"
#include "platform/random_token.h"
#include "platform/runtime.h"
#include "platform/task_runner.h"

namespace veska {
namespace fs = std::filesystem;
namespace http = platform::http;

namespace {

// Reports servers' ends, one after another, off the thread that learns of
// them (the reaper must never wait for a report). Leaked on purpose: its
// worker lives as long as the process.
platform::TaskRunner& server_end_reports() {
  static auto* runner = new platform::TaskRunner(1);
  return *runner;
}

// The lines of the server's output an error text shows.
constexpr std::size_t kLastLines = 5;
// The lines searched for the server's own words on why a model did not load.
constexpr std::size_t kSearchedLines = 60;
// A GGUF model file begins with these bytes.
constexpr std::string_view kModelMagic = "GGUF";
// A model larger than this share of the memory may well have used it up.
constexpr std::uint64_t kFairShareDivisor = 4;
// Bytes of the random source in the server's key.
constexpr std::size_t kKeyBytes = 32;
// The server reads its key from here (as it would from --api-key), so that it
// never shows in the process list, which every user of the computer can read.
constexpr const char* kKeyVariable = "LLAMA_API_KEY";
// How many looks at the port may find no holder while another window's
// engine goes away, before the port counts as someone else's.
constexpr int kClosingWindowLooks = 20;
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

std::string exit_text(const platform::ExitStatus& status, platform::OutputLog& output, const fs::path& log,
                      const ServerFacts& facts) {
  output.wait_for_end(kOutputDrain);
  return server_exit_text(status, output.last_lines(kSearchedLines), log, facts);
}

bool contains(std::string_view text, std::string_view part) { return text.find(part) != std::string_view::npos; }

// The server's lines that say why its model did not load: the loader's error
// and, just before it, what the file reader found wrong. Empty when the
// output shows no failed load.
std::vector<std::string> load_failure_lines(const std::vector<std::string>& lines) {
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (!contains(lines[i], "error loading model")) continue;
    std::vector<std::string> why;
    if (i > 0 && lines[i - 1].starts_with("gguf_")) why.push_back(lines[i - 1]);
    why.push_back(lines[i]);
    return why;
  }
  return {};
}

// "(the model is 5.0 GB, the computer has 8.0 GB of memory)" when a server
// killed outright probably ran out of memory; else nothing.
std::optional<std::string> out_of_memory_text(const platform::ExitStatus& status, const ServerFacts& facts) {
  // An idle server uses no more memory than it did when it was ready: it was killed for another reason.
  if (!facts.working || !platform::ended_by_kill_signal(status) || facts.memory_bytes == 0) return std::nullopt;
  if (facts.model_bytes <= facts.memory_bytes / kFairShareDivisor) return std::nullopt;
  return "the computer probably ran out of memory for this model (the model is " + size_text(facts.model_bytes) +
         ", the computer has " + size_text(facts.memory_bytes) + " of memory)";
}

// Whether the server's last lines show a request it had taken up and not
// finished: the real server says so for each of its slots.
bool was_answering(const std::vector<std::string>& lines) {
  std::map<std::string, bool> busy;  // by slot
  for (const std::string& line : lines) {
    const bool took = contains(line, "processing task");
    if (!took && !contains(line, "stop processing")) continue;
    const auto id = line.find(": id ");  // "slot launch_slot_: id  0 | task 5 | processing task"
    if (id == std::string::npos) continue;
    busy[line.substr(id + 2, line.find('|', id + 2) - (id + 2))] = took;
  }
  return std::any_of(busy.begin(), busy.end(), [](const auto& slot) { return slot.second; });
}

// A server that ended by itself after it was ready (or after its health wait
// gave up) leaves an "error" status saying how. One stopped on purpose, or
// replaced, or ending while a start is running (which reports it), does not.
void report_end(const platform::AppHandle& app, EngineState& state, std::uint64_t launch,
                const platform::ExitStatus& status, platform::OutputLog& output, const fs::path& log,
                const ServerFacts& facts) {
  output.wait_for_end(kOutputDrain);
  const std::vector<std::string> lines = output.last_lines(kSearchedLines);
  ServerFacts at_end = facts;
  at_end.working = was_answering(lines);
  const std::string text = server_exit_text(status, lines, log, at_end);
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

std::string still_starting_text(const EngineConfig& config) {
  const auto limit = config.health_wait_limit.count();
  const std::string waited = limit >= 1000 ? std::to_string(limit / 1000) + " s" : std::to_string(limit) + " ms";
  return "llama-server is still loading the model after " + waited +
         " (a large model on a slow disk takes a while); the engine is ready as soon as it answers";
}

// Waits while another window of the app holds the port (its engine), saying
// so; nothing once the port is free, else the error text.
std::optional<std::string> wait_for_free_port(const platform::AppHandle& app, EngineState& state,
                                              const EngineConfig& config, const std::string& id) {
  bool told = false;
  int unknown = 0;  // looks in a row that found no holder, after another window's was found
  while (platform::tcp_port_taken(kEngineHost, config.port)) {
    const auto holder = platform::tcp_port_holder(config.port);
    // A window that is closing takes its engine's process away before the
    // port is free: for a while nobody can be seen holding it.
    const bool going = !holder && told && ++unknown <= kClosingWindowLooks;
    if (!going && (!holder || !holder->another_instance)) return port_held_text(config.port, holder);
    if (holder) unknown = 0;
    if (!told) {
      told = true;
      set_engine_status(app, state, {.state = "starting", .modelId = id, .detail = port_held_text(config.port, holder)});
    }
    config.clock->sleep_for(config.health_interval);
  }
  return std::nullopt;
}

}  // namespace

std::string port_held_text(int port, const std::optional<platform::PortHolder>& holder) {
  const std::string taken = "port " + std::to_string(port) + " is in use by ";
  if (!holder) return port_taken_text(port);
  if (holder->another_instance) {
    return taken + "the engine of another Veska window (one with another data folder); this engine starts by "
                   "itself once that window is closed";
  }
  return taken + "another program, " + holder->program + " (process " + std::to_string(holder->pid) +
         "): close it and start the engine again";
}

std::string port_taken_text(int port) { return "port " + std::to_string(port) + " is in use by another program"; }

std::string size_text(std::uint64_t bytes) {
  char text[32];
  if (bytes >= 1'000'000'000) {
    std::snprintf(text, sizeof text, "%.1f GB", static_cast<double>(bytes) / 1e9);
  } else if (bytes >= 1'000'000) {
    std::snprintf(text, sizeof text, "%.1f MB", static_cast<double>(bytes) / 1e6);
  } else {
    std::snprintf(text, sizeof text, "%llu bytes", static_cast<unsigned long long>(bytes));
  }
  return text;
}

std::optional<std::string> model_file_problem(const fs::path& model_path) {
  const std::string what_to_do = ". Delete it and start the engine again so that Veska downloads the model again, "
                                 "or put the right model file there.";
  auto start = platform::read_file_start(model_path, kModelMagic.size());
  if (!start) return "the model file " + model_path.string() + " cannot be read: " + start.error();
  if (*start == kModelMagic) return std::nullopt;
  return "the file at " + model_path.string() + " is not a usable model (a model file begins with \"" +
         std::string(kModelMagic) + "\"" + (start->empty() ? "; this one is empty)" : ")") + what_to_do;
}

std::string server_exit_text(const platform::ExitStatus& status, const std::vector<std::string>& lines,
                             const fs::path& log, const ServerFacts& facts) {
  const std::vector<std::string> why = load_failure_lines(lines);
  if (!why.empty()) {
    std::string text = "llama-server could not load the model";
    if (!facts.model_path.empty()) text += " at " + facts.model_path.string();
    text += ". It said:";
    for (const auto& line : why) text += "\n" + line;
    return text + "\nIf the file is damaged or not a model, delete it and start the engine again so that Veska "
                  "downloads the model again, or put the right model file there.\n(full log: " + log.string() + ")";
  }
  std::string text;
  if (status.signal != 0) {
    text = "llama-server was ended by signal " + std::to_string(status.signal) + " (" +
           platform::signal_description(status.signal) + ")";
  } else if (status.code >= 0) {
    text = "llama-server exited with code " + std::to_string(status.code);
  } else {
    text = "llama-server ended";
  }
  if (auto memory = out_of_memory_text(status, facts)) text += ": " + *memory;
  const std::size_t shown = std::min(lines.size(), kLastLines);
  if (shown == 0) return text + " without any output (log: " + log.string() + ")";
  text += ". Its last output:";
  for (std::size_t i = lines.size() - shown; i < lines.size(); ++i) text += "\n" + lines[i];
  return text + "\n(full log: " + log.string() + ")";
}

std::uint32_t gpu_layers(std::uint32_t max_gpu_percent) {
  std::uint32_t percent = std::min<std::uint32_t>(max_gpu_percent, 100);
  std::uint32_t layers = percent * 99 / 100;
  return layers < 9 ? 8 : layers;
}

ProcessorRoom processor_room() {
  // A quarter second of the processors' counters: long enough to see a
  // compile or a game, short beside the model's load.
  return {.usable = platform::usable_processor_count(),
          .idle_share = platform::idle_share_of_usable_processors(std::chrono::milliseconds(250)).value_or(1.0)};
}

std::vector<std::string> thread_arguments(ProcessorRoom room) {
  const unsigned usable = std::max(1u, room.usable);
  const double share = std::clamp(room.idle_share, 0.0, 1.0);
  const auto free = static_cast<unsigned>(std::lround(share * usable));
  const unsigned threads = std::clamp(free + 1, std::min(2u, usable), usable);
  return {"-t", std::to_string(threads), "-tb", std::to_string(threads)};
}

std::vector<std::string> server_arguments(const fs::path& model_path, std::uint32_t layers, ProcessorRoom room,
                                          int port) {
  std::vector<std::string> arguments{"-m",   model_path.string(),    "--host", kEngineHost,
                                     "--port", std::to_string(port), "-ngl",   std::to_string(layers),
                                     "-c",   kEngineContextLength,   "--jinja", "--no-webui"};
  for (auto& option : thread_arguments(room)) arguments.push_back(std::move(option));
  return arguments;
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
  // A file that is no model (an error page saved in its place) would only
  // make the server fail, at every start, without saying so plainly.
  if (auto problem = model_file_problem(model_path)) return make_error(*problem);
  set_engine_status(app, state, {.state = "starting", .modelId = id});

  // The port is fixed: the previous server must be gone before the next one
  // tries to listen on it, and a server someone else runs there must never
  // be taken for ours (it would receive the user's prompts).
  stop_engine_process(state);
  if (auto refused = wait_for_free_port(app, state, config, id)) return make_error(*refused);

  const fs::path log = state.data_dir / kEngineLogName;
  const ServerFacts facts{
      .model_path = model_path,
      .model_bytes = platform::file_size_through_links(model_path).value_or(0),
      .memory_bytes = config.total_memory_bytes.value_or(platform::total_memory_bytes()),
  };
  const std::vector<std::string> arguments = server_arguments(model_path, layers, processor_room(), config.port);
  std::string heading = "starting " + program.string();
  for (const auto& argument : arguments) heading += " " + argument;
  // Other users of the computer and the web pages in the user's browser reach
  // the port too; only who holds the key is answered.
  const std::string key = platform::random_token(kKeyBytes);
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
  auto on_exit = [app, &state, launch, output_future, log, facts](platform::ExitStatus status) {
    server_end_reports().post([app, &state, launch, output_future, log, facts, status] {
      // None when its output could not be kept: the start reported that.
      if (const auto output = output_future.get()) report_end(app, state, launch, status, *output, log, facts);
    });
  };
  // ggml loads its processor backends from the program's folder and from the
  // working folder: working in its own folder, the server never loads a
  // library that happens to lie where the app was started.
  const fs::path program_path = fs::absolute(program);
  auto child = platform::spawn_process({.program = program_path,
                                        .args = arguments,
                                        .env_overlay = {{kKeyVariable, key}},
                                        .working_dir = program_path.parent_path(),
                                        .pipe_stdout = true,
                                        .stderr_to_stdout = true,
                                        .on_exit = std::move(on_exit)});
  if (!child) return make_error("failed to start llama-server: " + child.error());
  const int output_fd = child->take_stdout();
  // In the slot before anything else can fail: whatever does, the server is
  // ended with it, never left running unseen.
  {
    std::lock_guard lock(state.engine_process_mutex);
    state.engine_process = std::move(child).value();
  }
  std::shared_ptr<platform::OutputLog> output;
  try {
    output = config.start_output_log(output_fd, log, config.engine_log_max_bytes, heading);
  } catch (const std::exception& error) {
    // Nothing took the pipe: a drain that could not start was never handed it.
    platform::close_descriptor(output_fd);
    output_promise.set_value(nullptr);
    stop_engine_process(state);
    return make_error(std::string("failed to keep llama-server's output: ") + error.what());
  }
  output_promise.set_value(output);
  platform::OutputLog& server_output = *output;
  // Until it is ready, an end is one while it loads its model.
  ServerFacts loading = facts;
  loading.working = true;

  const std::string base_url = engine_base_url(config.port);
  const std::string health_url = base_url + "/health";
  // The requests' own time counts too: a server that takes connections but
  // never answers must not stretch the wait past its limit.
  const std::int64_t slow_at = config.clock->now_ms() + config.health_wait_limit.count();
  bool told_slow = false;
  for (int attempt = 0;; ++attempt) {
    config.clock->sleep_for(config.health_interval);
    // A server that has ended will never answer; its output tells why.
    if (auto ended = server_ended(state)) return make_error(exit_text(*ended, server_output, log, loading));
    const std::chrono::milliseconds left{slow_at - config.clock->now_ms()};
    if (!told_slow && (attempt >= config.health_attempts || left.count() <= 0)) {
      // A big model on a slow disk may take longer; it is left to load.
      told_slow = true;
      set_engine_status(app, state,
                        {.state = "starting", .modelId = id, .detail = still_starting_text(config), .overdue = true});
    }
    const auto time_limit = told_slow ? config.health_request_timeout : std::min(config.health_request_timeout, left);
    auto reply = http::send({.url = health_url, .time_limit = time_limit});
    if (reply && http::is_success(reply->status)) {
      // Whoever answered, it was not ours if ours has ended meanwhile.
      if (auto ended = server_ended(state)) {
        return make_error(port_taken_text(config.port) + ": " + exit_text(*ended, server_output, log, loading));
      }
      return EngineStatus{.state = "ready", .modelId = id, .detail = std::nullopt, .baseUrl = base_url, .apiKey = key};
    }
  }
}

}  // namespace veska
