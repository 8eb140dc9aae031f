// The app on a Linux desktop: its window carries the class and icon its
// desktop entry names, the engine is a llama-server found on PATH (no
// VESKA_LLAMA_SERVER, and none shipped beside the executable), and the page
// speaks of this computer and Ctrl+K.
// Saves build/gui-linux.png.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <string>

#include "build_settings.h"
#include "support/engine_harness.h"
#include "support/fake_control_plane.h"
#include "support/temp_dir.h"
#include "support/veska_app.h"
#include "support/x11_window.h"

namespace fs = std::filesystem;
using nlohmann::json;
using namespace veska::testing;

namespace {

constexpr auto kLong = std::chrono::seconds(60);

// The value of `key` in the generated desktop entry; empty when absent.
std::string desktop_entry_value(const std::string& key) {
  std::ifstream entry(fs::path(VESKA_BINARY_DIR) / "packaging" / (std::string(veska::build::kIdentifier) + ".desktop"));
  for (std::string line; std::getline(entry, line);) {
    if (line.rfind(key + "=", 0) == 0) return line.substr(key.size() + 1);
  }
  return "";
}

}  // namespace

TEST(LinuxDesktop, WindowMatchesItsDesktopEntryEngineFromPathTextsForThisComputer) {
  EnginePortLock port_lock;
  TempDir data_home;
  TempDir config_home;
  TempDir bin;
  TempDir app_folder;
  FakeControlPlane control_plane;
  // The executable on its own, without the engine the build places beside it.
  const fs::path executable = app_folder / "veska";
  std::error_code linked;
  fs::create_hard_link(VESKA_EXECUTABLE, executable, linked);
  if (linked) fs::copy_file(VESKA_EXECUTABLE, executable);
  const fs::path data = data_home.path() / veska::build::kIdentifier;
  place_catalogue_models(data);
  std::ofstream(data / "terms-accepted") << "1";
  // The stand-in server installed the way llama.cpp installs its own.
  fs::create_symlink(fs::path(VESKA_FIXTURES_DIR) / "fake_llama_server", bin / "llama-server");
  const char* path = std::getenv("PATH");

  auto started = VeskaApp::start({
      .executable = executable,
      .data_home = data_home.path(),
      .env = {{"XDG_CONFIG_HOME", config_home.path().string()},
              {"VESKA_LLAMA_SERVER", ""},
              {"PATH", bin.path().string() + (path ? std::string(":") + path : "")},
              {"VESKA_CONTROL_PLANE_URL", control_plane.base_url()}},
  });
  ASSERT_TRUE(started.ok()) << started.error();
  auto app = std::move(started).value();

  ASSERT_TRUE(app->wait_for("document.querySelector('.vk-app-engine')?.textContent.startsWith('Local engine ready')",
                            kLong))
      << app->run("return document.body.innerText;");
  EXPECT_EQ(app->invoke("engine_status")["resolved"]["baseUrl"], "http://127.0.0.1:8317");

  // The words of this computer, nowhere a Mac or the Command key.
  ASSERT_TRUE(app->wait_for("document.body.innerText.includes('Running on your computer. Every answer shows where it ran.')"));
  EXPECT_EQ(app->run("return document.querySelector('.vk-app-keycap').textContent;"), json("Ctrl+K"));
  EXPECT_EQ(app->run("return document.querySelector('.vk-shell-context')?.textContent;"),
            json("Running on your computer"));
  EXPECT_EQ(app->run("return /\\bMac\\b|\u2318/.test(document.body.innerText);"), json(false));
  EXPECT_TRUE(app->save_screenshot(fs::path(VESKA_BINARY_DIR) / "gui-linux.png").ok());

  // The dock ties the window to the desktop entry by its class, and shows its icon.
  auto window = x11_window_of(app->app_pid());
  ASSERT_TRUE(window.has_value()) << "no shown window of pid " << app->app_pid();
  EXPECT_EQ(window->res_class, veska::build::kIdentifier);
  EXPECT_EQ(window->res_name, veska::build::kIdentifier);
  EXPECT_EQ(desktop_entry_value("StartupWMClass"), window->res_class);
  EXPECT_EQ(desktop_entry_value("Icon"), veska::build::kIdentifier);
  EXPECT_TRUE(window->has_icon);
  EXPECT_TRUE(app->close_window_and_wait());
}
