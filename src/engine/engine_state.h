#pragma once
#include <cstdint>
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
  // A start asked, while the run was past its wait, for the server to be
  // ended and launched again (under engine_starting_mutex).
  bool engine_restart = false;

  std::mutex engine_process_mutex;  // may be taken while engine_starting_mutex is held, never the other way
  std::optional<platform::ChildProcess> engine_process;
  // Counts launches (under engine_process_mutex), so that the end of a server
  // is told apart from the end of one that has since been replaced.
  std::uint64_t engine_launches = 0;
  // The launch whose end a start has already reported (under engine_process_mutex).
  std::uint64_t engine_end_reported = 0;
};

}  // namespace veska
