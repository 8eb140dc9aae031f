#pragma once
// Everything the host takes from its environment and build settings, read
// once at start-up and handed down as values: no other part of the host looks
// at the environment.
#include <filesystem>
#include <string>

#include "base/result.h"
#include "engine/engine_config.h"
#include "platform/environment.h"
#include "platform/probes.h"
#include "platform/protect.h"

namespace veska {

struct HostConfig {
  // The app's data folder under XDG_DATA_HOME or HOME, or why there is none.
  Result<std::filesystem::path> data_dir = make_error("no data folder was configured");
  // The engine routine's settings, with VESKA_LLAMA_SERVER and PATH.
  EngineConfig engine;
  // VESKA_CONTROL_PLANE_URL, or the built-in default.
  std::string control_plane_url;
  // PATH, where MCP connectors' programs named without a folder are found.
  std::string search_path;
  // The real system, naming the processor by PROCESSOR_IDENTIFIER where
  // /proc/cpuinfo does not.
  platform::ProbeSystem probes;
  // Where the key that seals the stores' secrets is kept: the Secret Service,
  // or the key file under XDG_CONFIG_HOME or HOME.
  platform::ProtectOptions store_key;
};

// The configuration from `env` and the build's settings.
HostConfig read_host_config(const platform::EnvLookup& env);

}  // namespace veska
