// Nothing about this computer reaches the control plane while the terms are
// shown, neither the host's registration and heartbeat nor the page's own
// requests, and no device id is kept; agreeing starts them.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "build_settings.h"
#include "support/fake_control_plane.h"
#include "support/process_probe.h"
#include "support/temp_dir.h"
#include "support/veska_app.h"

namespace fs = std::filesystem;
using veska::testing::FakeControlPlane;
using veska::testing::TempDir;
using veska::testing::VeskaApp;

namespace {

constexpr auto kLong = std::chrono::seconds(60);

bool logged(const FakeControlPlane& plane, const std::string& request) {
  for (const auto& entry : plane.request_log())
    if (entry == request) return true;
  return false;
}

}  // namespace

TEST(Consent, NothingReachesTheControlPlaneUntilTheTermsAreAccepted) {
  struct Case {
    const char* name;
    const char* device_id;  // left by an earlier run, or none
  };
  for (const Case& c : {Case{"a fresh data folder", nullptr}, Case{"a device id from an earlier run", "device-earlier"}}) {
    SCOPED_TRACE(c.name);
    TempDir data_home;
    TempDir config_home;
    FakeControlPlane plane;
    const fs::path data = data_home.path() / veska::build::kIdentifier;
    if (c.device_id) {
      fs::create_directories(data);
      std::ofstream(data / "device.id") << c.device_id;
      plane.know_device(c.device_id, "");
    }
    auto started = VeskaApp::start({.executable = VESKA_EXECUTABLE,
                                    .data_home = data_home.path(),
                                    .env = {{"XDG_CONFIG_HOME", config_home.path().string()},
                                            {"VESKA_CONTROL_PLANE_URL", plane.base_url()}}});
    ASSERT_TRUE(started.ok()) << started.error();
    auto& app = **started;
    const std::string agree =
        "[...document.querySelectorAll('button')].find((b) => b.textContent === 'Agree and start using Veska')";
    ASSERT_TRUE(app.wait_for(agree, kLong)) << app.run("return document.body.innerText;");

    // The host's first cycle and the page's start-up reads come at once when
    // they come at all; a few seconds is ample.
    std::this_thread::sleep_for(std::chrono::seconds(4));
    EXPECT_EQ(plane.request_log(), std::vector<std::string>{});
    EXPECT_EQ(fs::exists(data / "device.id"), c.device_id != nullptr);

    app.run(agree + ".click();");
    if (c.device_id) {
      // A device the control plane knows gets its heartbeat, and the page asks
      // for its policy.
      EXPECT_TRUE(veska::testing::wait_until(
          [&] {
            return logged(plane, "heartbeat") && logged(plane, std::string("GET /v1/devices/") + c.device_id + "/policy");
          },
          kLong))
          << ::testing::PrintToString(plane.request_log());
    } else {
      EXPECT_TRUE(veska::testing::wait_until([&] { return logged(plane, "register") && logged(plane, "heartbeat"); },
                                             kLong))
          << ::testing::PrintToString(plane.request_log());
      EXPECT_TRUE(fs::exists(data / "device.id"));
    }
    EXPECT_TRUE(app.close_window_and_wait());
  }
}
