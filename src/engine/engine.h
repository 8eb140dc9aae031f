#pragma once
// The engine routine behind the two engine commands.
#include "base/result.h"
#include "engine/engine_config.h"
#include "engine/local_engine.h"
#include "engine/engine_status.h"
#include "platform/app_handle.h"

namespace veska {

// Installs what is missing, launches the server and waits for it. Publishes
// its intermediate states; the final one is left to start_engine.
Result<EngineStatus> ensure_engine(const platform::AppHandle& app, LocalEngine& engine, const EngineConfig& config);

// Runs the engine routine unless a run is in progress or the engine is ready
// (then the current status at once; a start during a run whose server is past
// its wait also ends that server, and the run launches another). Blocks for the length of the run: the
// command layer calls it on a task. An exception ends the run with an "error"
// status and goes on to the caller.
Result<EngineStatus> start_engine(const platform::AppHandle& app, LocalEngine& engine, const EngineConfig& config);

}  // namespace veska
