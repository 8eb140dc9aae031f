#include "app/host_config.h"

#include "engine/control_plane.h"
#include "engine/engine_install.h"
#include "platform/paths.h"
#include "platform/protect.h"

namespace veska {

platform::ProbeSystem read_probe_system(const platform::EnvLookup& env) {
  platform::ProbeSystem probes = platform::real_system();
  probes.processor_identifier = env(platform::kProcessorIdentifierVariable);
  return probes;
}

std::string read_control_plane_url(const platform::EnvLookup& env) {
  return control_plane_url(env(kControlPlaneUrlVariable));
}

HostConfig read_host_config(const platform::EnvLookup& env) {
  HostConfig config;
  config.search_path = env("PATH").value_or("");
  config.engine.llama_server = env("VESKA_LLAMA_SERVER");
  config.engine.search_path = config.search_path;
  if (auto folder = platform::executable_folder()) config.engine.shipped_servers = shipped_server_places(*folder);
  config.control_plane_url = read_control_plane_url(env);
  config.probes = read_probe_system(env);
  config.store_key_file = platform::store_key_file(env("XDG_CONFIG_HOME"), env("HOME"));
  return config;
}

}  // namespace veska
