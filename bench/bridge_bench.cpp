// The command bridge beside its floor. Needs a display (run under xvfb-run).
// Prints figures only.
//
// The app and a bare WebKitGTK window (bare_webview --bridge) run side by
// side, both under WebKitWebDriver and both showing the same page. The app's
// page times get_settings through its shim; the bare window's page times the
// same call on a handler that answers at once with the same envelope text,
// parsed the same way. Both run the same in-page loop (bridge_measure.h), in
// alternating turns, so both see the same load on the machine.
#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "bridge_measure.h"
#include "support/temp_dir.h"
#include "support/veska_app.h"

using nlohmann::json;
using veska::testing::TempDir;
using veska::testing::VeskaApp;

namespace {

constexpr int kTurns = 12;          // turns per side; the first warms up
constexpr int kBlocksPerTurn = 25;  // of 20 calls each
const std::string kBare = std::string(VESKA_BINARY_DIR) + "/bench/bare_webview";
const std::string kDist = std::string(VESKA_SOURCE_DIR) + "/dist";
const std::string kPainted =
    "document.querySelector('.vk-terms') && performance.getEntriesByName('first-contentful-paint').length";

double percentile(std::vector<double> v, double p) {
  std::sort(v.begin(), v.end());
  return v[static_cast<std::size_t>(p * static_cast<double>(v.size() - 1))];
}

[[noreturn]] void fail(const std::string& what) {
  std::fprintf(stderr, "bridge_bench: %s\n", what.c_str());
  std::exit(1);
}

std::unique_ptr<VeskaApp> start(const veska::testing::VeskaAppOptions& options, const char* name) {
  auto started = VeskaApp::start(options);
  if (!started) fail(std::string(name) + ": " + started.error());
  if (!(*started)->wait_for(kPainted)) fail(std::string(name) + " never painted its terms");
  return std::move(started).value();
}

std::vector<double> turn(VeskaApp& window, const std::string& call) {
  auto measured = window.driver().execute_async(
      "const done = arguments[arguments.length - 1]; const blocks = arguments[0];" + call + "(async () => {" +
          kBridgeMeasureLoop + "})().then(done, (e) => done({ error: String(e) }));",
      json::array({kBlocksPerTurn}));
  if (!measured || !measured->is_array()) fail(measured ? measured->dump() : measured.error());
  return measured->get<std::vector<double>>();
}

}  // namespace

int main() {
  TempDir app_home;
  auto app = start({.executable = VESKA_EXECUTABLE,
                    .data_home = app_home.path(),
                    .env = {{"XDG_CONFIG_HOME", (app_home.path() / "config").string()}}},
                   "app");
  const json settings = app->invoke_ordered("get_settings").value("resolved", json());
  if (!settings.is_object()) fail("get_settings did not answer");
  // The envelope as the host writes it: compact, members in the host's order.
  const std::string envelope = R"({"ok":true,"value":)" + app->invoke_ordered("get_settings")["resolved"].dump() + "}";

  TempDir bare_home;
  auto bare = start({.executable = kBare, .data_home = bare_home.path(), .args = {kDist, "--bridge", envelope, "--automation"}},
                    "bare window");

  const std::string app_call = "const call = () => window.__VESKA_SHELL__.invoke('get_settings');";
  const std::string bare_call =
      "const channel = window.webkit.messageHandlers.veska;"
      "const call = () => channel.postMessage({cmd: 'get_settings', args: {}}).then((text) => JSON.parse(text));";
  std::vector<double> app_all, bare_all;
  std::printf("get_settings round trip measured in the page (ms per call, median of %d blocks of 20 calls)\n",
              kBlocksPerTurn);
  std::printf("  turn   veska   bare handler   ratio\n");
  for (int t = 0; t < kTurns; ++t) {
    const auto app_times = turn(*app, app_call);
    const auto bare_times = turn(*bare, bare_call);
    if (t == 0) continue;
    std::printf("  %4d  %6.3f   %12.3f   %5.2fx\n", t, percentile(app_times, 0.5), percentile(bare_times, 0.5),
                percentile(app_times, 0.5) / percentile(bare_times, 0.5));
    app_all.insert(app_all.end(), app_times.begin(), app_times.end());
    bare_all.insert(bare_all.end(), bare_times.begin(), bare_times.end());
  }
  std::printf("all turns (%zu blocks each side; envelope of %zu bytes)\n", app_all.size(), envelope.size());
  std::printf("                 median     p95     min\n");
  std::printf("  veska          %6.3f  %6.3f  %6.3f\n", percentile(app_all, 0.5), percentile(app_all, 0.95),
              *std::min_element(app_all.begin(), app_all.end()));
  std::printf("  bare handler   %6.3f  %6.3f  %6.3f\n", percentile(bare_all, 0.5), percentile(bare_all, 0.95),
              *std::min_element(bare_all.begin(), bare_all.end()));
  std::printf("  veska / bare, medians: %.2fx\n", percentile(app_all, 0.5) / percentile(bare_all, 0.5));
  app->close_window_and_wait();
  return 0;
}
