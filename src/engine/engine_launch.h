#pragma once
// Starting the local inference server and waiting for its health check.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "base/result.h"
#include "engine/engine_config.h"
#include "engine/engine_status.h"
#include "engine/model_catalog.h"
#include "platform/app_handle.h"
#include "platform/port_holder.h"
#include "platform/process.h"

namespace veska {

struct EngineState;

// The number of layers offloaded to the GPU for a `maxGpuPercent` setting:
// 8 to 99.
std::uint32_t gpu_layers(std::uint32_t max_gpu_percent);

// The processors the server may use, and how much of their time other work
// left unused when it starts (1 when that is not known).
struct ProcessorRoom {
  unsigned usable = 1;
  double idle_share = 1.0;
};

// The server's thread options: a thread for each processor other work leaves
// free, one more, and at least two (as far as there are processors). ggml's
// threads wait for each other by spinning, so threads beyond the processors
// that are really free all but stop the server, while on an idle machine it
// takes every one.
std::vector<std::string> thread_arguments(ProcessorRoom room);

// This process's processors and how busy other work keeps them now (measured
// over a quarter of a second).
ProcessorRoom processor_room();

// The server's arguments, in order, without the program itself.
std::vector<std::string> server_arguments(const std::filesystem::path& model_path, std::uint32_t layers,
                                          ProcessorRoom room, int port = kEnginePort);

// "port 8317 is in use by another program".
std::string port_taken_text(int port);

// Why the port cannot be had, naming who holds it when that is known: another
// program (to be closed), or another window of this app, whose engine it is.
std::string port_held_text(int port, const std::optional<platform::PortHolder>& holder);

// What an error text may explain a server's end with.
struct ServerFacts {
  std::filesystem::path model_path;
  std::uint64_t model_bytes = 0;
  std::uint64_t memory_bytes = 0;  // the computer's; 0 when unknown
  bool working = false;            // it was loading its model or answering when it ended
};

// How the server ended, with the last lines it wrote and where its whole
// output is: the text of the "error" status. A server that could not load its
// model is told by the lines where it says why; one killed outright while
// working with a model larger than a fair share of the memory, as probably
// out of memory.
std::string server_exit_text(const platform::ExitStatus& status, const std::vector<std::string>& last_lines,
                             const std::filesystem::path& log, const ServerFacts& facts = {});

// Nothing when the file at `model_path` may be given to the server; else what
// is wrong with it and what to do, the text of the "error" status.
std::optional<std::string> model_file_problem(const std::filesystem::path& model_path);

// "2.5 GB": a size as the texts show it.
std::string size_text(std::uint64_t bytes);

// Starts the server in place of any previous one, once nobody else holds its
// port (waiting while another window of the app holds it), keeps it in the engine process slot with its output going to the
// engine's log, and waits for its health check; the "ready" status on
// success. Past the configured attempts or wait limit the status says it is
// still starting, and the wait goes on as long as the server runs: only a
// server that ended is an error. Should the server end later, while ready,
// an "error" status says how.
Result<EngineStatus> launch_engine(const platform::AppHandle& app, EngineState& state, const EngineConfig& config,
                                   const std::filesystem::path& program, const std::filesystem::path& model_path,
                                   const ModelSpec& model, std::uint32_t layers);

// Whether stopping the engine waits for its end.
enum class EngineReap {
  Wait,   // a new server takes its place, or a test checks it is gone
  Leave,  // the host is exiting: its handles are closed and nothing waits
};

// Takes the server out of its slot and kills its whole tree.
void stop_engine_process(EngineState& state, EngineReap reap = EngineReap::Wait);

}  // namespace veska
