#pragma once
// Everything the host takes from its environment and build settings, read
// once at start-up and handed down as values: no other part of the host looks
// at the environment.
#include <filesystem>
#include <string>

#include "engine/engine_config.h"
#include "platform/environment.h"
#include "platform/probes.h"

namespace veska {

struct HostConfig {
  // The engine routine's settings, with VESKA_LLAMA_SERVER and PATH.
  EngineConfig engine;
  // VESKA_CONTROL_PLANE_URL, or the built-in default.
  std::string control_plane_url;
  // PATH, where MCP connectors' programs named without a folder are found.
  std::string search_path;
  // The real system, naming the processor by PROCESSOR_IDENTIFIER where
  // /proc/cpuinfo does not.
  platform::ProbeSystem probes;
  // The store key file under XDG_CONFIG_HOME or HOME.
  std::filesystem::path store_key_file;
};

// The configuration from `env` and the build's settings.
HostConfig read_host_config(const platform::EnvLookup& env);

// Its parts that commands served without the application state read for
// themselves, from the same variables.
platform::ProbeSystem read_probe_system(const platform::EnvLookup& env);
std::string read_control_plane_url(const platform::EnvLookup& env);

}  // namespace veska
