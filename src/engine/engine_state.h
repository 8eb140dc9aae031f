#pragma once
#include <filesystem>
#include <mutex>
#include <optional>

#include "engine/engine_status.h"
#include "platform/process.h"

namespace veska {

// What the local engine keeps for the life of the process: where it is
// installed, its published status, whether a start is running and the
// server process it launched.
struct EngineState {
  explicit EngineState(std::filesystem::path dir) : data_dir(std::move(dir)) {}

  const std::filesystem::path data_dir;

  std::mutex engine_status_mutex;
  EngineStatus current_engine_status;

  std::mutex engine_starting_mutex;  // taken before engine_status_mutex when both are needed
  bool engine_starting = false;

  std::mutex engine_process_mutex;
  std::optional<platform::ChildProcess> engine_process;
};

}  // namespace veska
