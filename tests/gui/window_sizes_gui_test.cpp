// The real window at its smallest size: every settings section lies inside the
// window sideways, with the section list standing in for the settings sidebar.
// Checks the web view's own layout (the browser tests use Chromium).
#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "build_settings.h"
#include "support/engine_harness.h"
#include "support/stand_in_engine.h"
#include "support/temp_dir.h"
#include "support/veska_app.h"

namespace fs = std::filesystem;
using nlohmann::json;
using veska::testing::EnginePortLock;
using veska::testing::TempDir;

namespace {

constexpr auto kLong = std::chrono::seconds(60);

// Shown elements of the settings content that reach past the window's sides, and
// any sideways scrolling of the content column or the page.
const char* kSidewaysFaults = R"js(
  const vw = document.documentElement.clientWidth;
  const faults = [];
  const scroller = document.querySelector('.vk-settings-scroll');
  if (scroller.scrollWidth > scroller.clientWidth) faults.push('the content scrolls sideways');
  if (document.scrollingElement.scrollWidth > vw) faults.push('the page scrolls sideways');
  for (const el of document.querySelectorAll('.vk-settings-content *')) {
    const r = el.getBoundingClientRect();
    if (r.width === 0 || getComputedStyle(el).visibility === 'hidden') continue;
    if (r.left < -0.5 || r.right > vw + 0.5) faults.push(el.tagName + ' ' + (el.textContent || el.placeholder || '').trim().slice(0, 30));
  }
  return faults;
)js";

}  // namespace

TEST(WindowSizesGui, SettingsFitTheSmallestWindow) {
  EnginePortLock port_lock;
  TempDir data_home;
  TempDir config_home;
  const fs::path data_dir = data_home.path() / veska::build::kIdentifier;
  fs::create_directories(data_dir);
  std::ofstream(data_dir / "terms-accepted") << "";

  auto started = veska::testing::start_with_stand_in_engine(
      {.data_home = data_home.path(), .env = {{"XDG_CONFIG_HOME", config_home.path().string()}}});
  ASSERT_TRUE(started.ok()) << started.error();
  auto& app = **started;

  // The window refuses anything smaller than its minimum, so this is the smallest it gets.
  auto sized = app.driver().session_command("POST", "/window/rect", {{"width", 600}, {"height", 400}});
  ASSERT_TRUE(sized.ok()) << sized.error();
  ASSERT_TRUE(app.wait_for("document.querySelector('.vk-app-settings-button')", kLong));
  EXPECT_EQ(app.run("return [window.innerWidth, window.innerHeight];"), json({720, 520}));

  ASSERT_TRUE(app.run("document.querySelector('.vk-app-settings-button').click(); return true;") == json(true));
  ASSERT_TRUE(app.wait_for("document.querySelector('.vk-frame')", kLong));
  EXPECT_EQ(app.run("return getComputedStyle(document.querySelector('.vk-settings > .vk-shell')).display;"), json("none"));
  const json sections = app.run("return [...document.querySelectorAll('.vk-settings-select option')].map((o) => o.value);");
  ASSERT_EQ(sections.size(), 7u) << sections;
  for (const auto& section : sections) {
    const std::string id = section.get<std::string>();
    app.run(
        "const select = document.querySelector('.vk-settings-select');"
        "select.value = arguments[0];"
        "select.dispatchEvent(new Event('change', {bubbles: true}));",
        json::array({id}));
    ASSERT_TRUE(app.wait_for("document.querySelector('.vk-settings-select').value === " + json(id).dump() +
                             " && document.querySelector('.vk-frame')"));
    if (id == "accounts") {
      // The widest row: the subscription choice with its help.
      app.run("[...document.querySelectorAll('.vk-segment')].find((b) => b.textContent === 'Subscription').click();");
      ASSERT_TRUE(app.wait_for("document.querySelector('.vk-set-provider-help')"));
    }
    EXPECT_EQ(app.run(kSidewaysFaults), json::array()) << id;
    EXPECT_TRUE(app.save_screenshot(fs::path(VESKA_BINARY_DIR) / ("gui-settings-" + id + "-720x520.png")).ok());
  }
  EXPECT_TRUE(app.close_window_and_wait());
}
