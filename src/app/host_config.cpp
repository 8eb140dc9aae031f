/*
 * Fills HostConfig from the environment lookup and build settings; PATH is copied into both the
 * host's and the engine's settings, and an unset PATH becomes an empty string.
 */
#include "app/host_config.h"

#include "build_settings.h"
#include "engine/control_plane.h"
#include "engine/engine_install.h"
#include "platform/paths.h"

namespace veska {

HostConfig read_host_config(const platform::EnvLookup& env) {
  HostConfig config;
  config.data_dir = platform::resolve_app_data_dir(build::kIdentifier, env);
  config.search_path = env("PATH").value_or("");
  config.engine.llama_server = env("VESKA_LLAMA_SERVER");
  config.engine.search_path = config.search_path;
  // Shipped server places are set only when the executable's folder is found; otherwise the engine
  // settings keep their default.
  if (auto folder = platform::executable_folder()) config.engine.shipped_servers = shipped_server_places(*folder);
  config.control_plane_url = control_plane_url(env(kControlPlaneUrlVariable));
  config.probes = platform::real_system();
  config.probes.processor_identifier = env(platform::kProcessorIdentifierVariable);
  config.store_key = {.use_secret_service = true,
                      .key_file = platform::store_key_file(env("XDG_CONFIG_HOME"), env("HOME"))};
  return config;
}

}  // namespace veska
