// The host's configuration as start-up reads it from the environment.
#include "app/host_config.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

#include "build_settings.h"

using namespace veska;

namespace {

// Builds the variable lookup that read_host_config takes; the map is captured by value so the
// lookup outlives the argument, and a name absent from the map reads as an unset variable,
// nullopt.
platform::EnvLookup env_of(std::map<std::string, std::string> values) {
  return [values](const char* name) -> std::optional<std::string> {
    auto it = values.find(name);
    if (it == values.end()) return std::nullopt;
    return it->second;
  };
}

// Expected key file: the config folder, then build::kIdentifier, then store.key.
std::filesystem::path key_under(const std::string& folder) {
  return std::filesystem::path(folder) / build::kIdentifier / "store.key";
}

}  // namespace

// The config folder comes from XDG_CONFIG_HOME and the data folder from XDG_DATA_HOME, each
// followed by the identifier, with HOME/.config and HOME/.local/share used when the XDG value is
// missing or relative; with neither, the key file is an empty path and data_dir is an error. A
// control-plane URL that is not UTF-8 falls back to the build default.
TEST(HostConfig, EachValueComesFromItsVariable) {
  struct Case {
    const char* label;
    std::map<std::string, std::string> env;
    std::string search_path;
    std::optional<std::string> llama_server;
    std::string control_plane_url;
    std::optional<std::string> processor_identifier;
    std::filesystem::path store_key_file;
    std::optional<std::filesystem::path> data_dir;  // none: no folder can be had
  };
  const Case cases[] = {
      {"nothing set", {}, "", std::nullopt, build::kControlPlaneDefaultUrl, std::nullopt, {}, std::nullopt},
      {"everything set",
       {{"PATH", "/a:/b"},
        {"VESKA_LLAMA_SERVER", "/opt/llama-server"},
        {"VESKA_CONTROL_PLANE_URL", "http://127.0.0.1:9/"},
        {"PROCESSOR_IDENTIFIER", "Family 6"},
        {"XDG_CONFIG_HOME", "/cfg"},
        {"XDG_DATA_HOME", "/data"},
        {"HOME", "/home/u"}},
       "/a:/b",
       "/opt/llama-server",
       "http://127.0.0.1:9/",
       "Family 6",
       key_under("/cfg"),
       std::filesystem::path("/data") / build::kIdentifier},
      {"relative XDG_CONFIG_HOME gives way to HOME",
       {{"XDG_CONFIG_HOME", "cfg"}, {"HOME", "/home/u"}},
       "",
       std::nullopt,
       build::kControlPlaneDefaultUrl,
       std::nullopt,
       key_under("/home/u/.config"),
       std::filesystem::path("/home/u/.local/share") / build::kIdentifier},
      {"control-plane address that is not UTF-8",
       {{"VESKA_CONTROL_PLANE_URL", "http://bad\xff"}},
       "",
       std::nullopt,
       build::kControlPlaneDefaultUrl,
       std::nullopt,
       {},
       std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    const HostConfig config = read_host_config(env_of(c.env));
    EXPECT_EQ(config.search_path, c.search_path);
    // search_path is copied into the engine settings as well.
    EXPECT_EQ(config.engine.search_path, c.search_path);
    EXPECT_EQ(config.engine.llama_server, c.llama_server);
    EXPECT_EQ(config.control_plane_url, c.control_plane_url);
    EXPECT_EQ(config.probes.processor_identifier, c.processor_identifier);
    // Probe root and secret-service use come out the same in every case here, whatever the
    // environment holds.
    EXPECT_EQ(config.probes.root, "/");
    EXPECT_EQ(config.store_key.key_file, c.store_key_file);
    EXPECT_TRUE(config.store_key.use_secret_service);
    if (c.data_dir) {
      // ASSERT ends the case before data_dir is dereferenced when it holds an error.
      ASSERT_TRUE(config.data_dir.ok()) << config.data_dir.error();
      EXPECT_EQ(*config.data_dir, *c.data_dir);
    } else {
      ASSERT_FALSE(config.data_dir.ok());
      EXPECT_EQ(config.data_dir.error(), "neither XDG_DATA_HOME nor HOME names an absolute folder");
    }
    // The engine's other settings are the build's.
    EXPECT_EQ(config.engine.archive_url, build::kLlamaArchiveUrl);
    EXPECT_EQ(config.engine.port, kEnginePort);
  }
}
