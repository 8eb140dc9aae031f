#pragma once
// Starting the local inference server and waiting for its health check, and
// stopping it.
#include <cstdint>
#include <filesystem>

#include "base/result.h"
#include "engine/engine_config.h"
#include "engine/engine_status.h"
#include "engine/model_catalog.h"
#include "platform/app_handle.h"

namespace veska {

struct LocalEngine;

// Starts the server in place of any previous one, once nobody else holds its
// port (waiting while another window of the app holds it), keeps it in the
// engine's server slot with its output going to the engine's log, and waits
// for its health check; the "ready" status on
// success. Past the configured attempts or wait limit the status says it is
// still starting, and the wait goes on as long as the server runs: only a
// server that ended is an error. Should the server end later, while ready,
// an "error" status says how.
Result<EngineStatus> launch_engine(const platform::AppHandle& app, LocalEngine& engine, const EngineConfig& config,
                                   const std::filesystem::path& program, const std::filesystem::path& model_path,
                                   const ModelSpec& model, std::uint32_t layers);

// Whether stopping the engine waits for its end.
enum class EngineReap {
  Wait,   // a new server takes its place, or a test checks it is gone
  Leave,  // the host is exiting: its handles are closed and nothing waits
};

// Takes the server out of its slot and kills its whole tree.
void stop_engine_process(LocalEngine& engine, EngineReap reap = EngineReap::Wait);

}  // namespace veska
