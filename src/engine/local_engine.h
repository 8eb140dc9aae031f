#pragma once
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>

#include "engine/engine_status.h"
#include "platform/process.h"
#include "platform/task_runner.h"

namespace veska {

// The local engine as the host keeps it for the life of the process: where it
// is installed, its published status, whether a start is running and the
// server process it launched.
struct LocalEngine {
  explicit LocalEngine(std::filesystem::path dir) : data_dir(std::move(dir)) {}

  const std::filesystem::path data_dir;

  std::mutex status_mutex;
  EngineStatus status;

  std::mutex starting_mutex;  // taken before status_mutex when both are needed
  bool starting = false;
  // A start asked, while the run was past its wait, for the server to be
  // ended and launched again (under starting_mutex).
  bool restart_asked = false;

  std::mutex server_mutex;  // may be taken while starting_mutex is held, never the other way
  std::optional<platform::ChildProcess> server;
  // Counts launches (under server_mutex), so that the end of a server
  // is told apart from the end of one that has since been replaced.
  std::uint64_t launches = 0;
  // The launch whose end a start has already reported (under server_mutex).
  std::uint64_t end_reported = 0;

  // Reports servers' ends, one after another, off the thread that learns of
  // them (the reaper must never wait for a report). Last, so that it is the
  // first to go: reports still waiting run while the rest is there.
  platform::TaskRunner end_reports{1};
};

}  // namespace veska
