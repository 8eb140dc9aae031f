#pragma once
#include <filesystem>

#include "app/enrolment.h"
#include "app/host_config.h"
#include "engine/local_engine.h"
#include "mcp/pool.h"
#include "platform/protect.h"

namespace veska {

// The host's one shared, long-lived object, built once at setup, registered
// with the shell, borrowed by every command and task, never released. It
// holds its parts side by side, and each part below the application is handed
// only its own: the stores the data folder and the store key, the engine its
// state and configuration, the MCP client its pool.
struct AppState {
  AppState(std::filesystem::path dir, HostConfig host)
      : data_dir(std::move(dir)),
        config(std::move(host)),
        store_key(config.store_key),
        engine(data_dir),
        mcp(config.search_path) {}

  // The data folder this run claimed (config.data_dir, as setup found it).
  const std::filesystem::path data_dir;
  // Everything read from the environment and the build at start-up.
  const HostConfig config;
  // Seals and opens every secret the stores and the device identity keep.
  platform::StoreKey store_key;
  // The local engine's status, start flag and server process.
  LocalEngine engine;
  // The MCP connectors' live connections.
  mcp::McpPool mcp;
  // Starts the control-plane task once the terms are accepted.
  Enrolment enrolment;
};

}  // namespace veska
