// Streaming in the real window: the app (under WebKitWebDriver, Xvfb) answers
// from a stand-in engine (stream_engine) that sends a Markdown answer of N
// pieces, as fast as the socket takes them or at a fixed pace. For each answer
// it prints, side by side and from the same run, the engine's own time from
// its first piece sent to its last, the time from the first piece sent to the
// last piece painted in the window, and the page's main-thread time per piece
// (CPU time of the web process's main thread while the answer streams, from
// /proc/<pid>/task/<pid>/schedstat). Prints figures only; needs a display.
//
// Usage: xvfb-run -a ./build/bench/stream_bench [rounds, default 3]
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "build_settings.h"
#include "support/engine_harness.h"
#include "support/temp_dir.h"
#include "support/veska_app.h"
#include "window_bench.h"

namespace fs = std::filesystem;
using nlohmann::json;
using veska::testing::VeskaApp;

using namespace veska::bench;

namespace {


struct Scenario {
  int pieces;
  int per_second;  // 0: as fast as the socket takes them
};

struct Figures {
  double server_ms = 0;
  double painted_ms = 0;
  double main_thread_ms = 0;
};

Figures stream_once(VeskaApp& app, pid_t web, const fs::path& times, const Scenario& scenario) {
  run(app, "[...document.querySelectorAll('button')].find((b) => b.textContent.trim() === 'New chat').click();");
  if (!app.wait_for("document.querySelectorAll('.vk-answer').length === 0 && !document.querySelector('.vk-composer-field').disabled")) {
    fail("no new chat");
  }
  const std::string marker = "END-" + std::to_string(scenario.pieces);
  run(app, kStreamPaintProbe, json::array({marker}));
  type_into_composer(app, "stream " + std::to_string(scenario.pieces) + " " + std::to_string(scenario.per_second));
  const double before = thread_cpu_ms(web);
  type_into_composer(app, "\uE007");
  auto painted = app.driver().execute_async("window.__streamPainted.then(arguments[arguments.length - 1]);");
  const double after = thread_cpu_ms(web);
  if (!painted || !painted->is_number()) fail("the last piece was never painted");
  if (!app.wait_for("!!document.querySelector('.vk-route')", std::chrono::seconds(120))) fail("the answer never ended");

  const json sent = last_engine_times(times);
  if (sent.is_discarded()) fail("the engine wrote no times");
  if (sent["pieces"] != scenario.pieces) fail("the engine's times are not this answer's");
  const double first_ms = sent["firstUs"].get<double>() / 1000.0;
  return {.server_ms = (sent["lastUs"].get<double>() - sent["firstUs"].get<double>()) / 1000.0,
          .painted_ms = painted->get<double>() - first_ms,
          .main_thread_ms = after - before};
}

// The floor under the page: the same answer read in the same page with a bare
// fetch and a reader, and nothing else (no parsing, no drawing). Gives the
// time from the first piece sent to the last byte read.
Figures bare_read_once(VeskaApp& app, pid_t web, const fs::path& times, const Scenario& scenario) {
  const double before = thread_cpu_ms(web);
  auto read = app.driver().execute_async(R"JS(
    const done = arguments[arguments.length - 1];
    (async () => {
      const reply = await fetch('http://127.0.0.1:8317/v1/chat/completions', {
        method: 'POST', headers: { 'content-type': 'application/json' },
        body: JSON.stringify({ messages: [{ role: 'user', content: arguments[0] }], stream: true }),
      });
      const reader = reply.body.getReader();
      for (;;) { const { done } = await reader.read(); if (done) break; }
      return performance.timeOrigin + performance.now();
    })().then(done, (e) => done(String(e)));
  )JS", json::array({"stream " + std::to_string(scenario.pieces) + " " + std::to_string(scenario.per_second)}));
  const double after = thread_cpu_ms(web);
  if (!read || !read->is_number()) fail("the bare read failed: " + (read ? read->dump() : read.error()));
  const json sent = last_engine_times(times);
  if (sent.is_discarded()) fail("the engine wrote no times");
  return {.server_ms = (sent["lastUs"].get<double>() - sent["firstUs"].get<double>()) / 1000.0,
          .painted_ms = read->get<double>() - sent["firstUs"].get<double>() / 1000.0,
          .main_thread_ms = after - before};
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::stoi(argv[1]) : 3;
  StreamEngineWindow window;
  VeskaApp& app = *window.app;
  const fs::path& times = window.times;

  // How often the page gets an animation frame, and its own pace with
  // nothing to do, for scale.
  auto frames = app.driver().execute_async(R"JS(
    const done = arguments[arguments.length - 1];
    let count = 0;
    const start = performance.now();
    const tick = () => { count++; if (performance.now() - start < 1000) requestAnimationFrame(tick); else done(count / ((performance.now() - start) / 1000)); };
    requestAnimationFrame(tick);
  )JS");
  const double frames_per_s = frames && frames->is_number() ? frames->get<double>() : 0;
  const double idle_before = thread_cpu_ms(window.web);
  std::this_thread::sleep_for(std::chrono::seconds(2));
  const double idle_ms_per_s = (thread_cpu_ms(window.web) - idle_before) / 2;

  // Each answer in the window, and beside the fast ones the same stream read bare.
  const std::vector<std::pair<Scenario, bool>> rows = {{{1000, 0}, false},     {{1000, 0}, true},  {{1000, 2000}, true},
                                                       {{1000, 2000}, false},  {{20000, 0}, false},
                                                       {{20000, 0}, true},     {{20000, 2000}, false}};
  (void)stream_once(app, window.web, times, {1000, 0});  // warm-up
  std::printf("streamed answers in the real window (median of %d rounds; engine and window on one machine)\n", rounds);
  std::printf("%7s  %10s  %12s  %21s  %8s  %13s  %17s\n", "pieces", "pace", "engine sent", "first sent to last", "ratio",
              "target", "main thread");
  std::printf("%7s  %10s  %12s  %21s  %8s  %13s  %17s\n", "", "(pieces/s)", "(first-last)", "painted", "", "1.1x + 50 ms",
              "per piece");
  for (const auto& [scenario, bare] : rows) {
    std::vector<double> server, painted, per_piece;
    for (int round = 0; round < rounds; ++round) {
      const Figures f = (bare ? bare_read_once : stream_once)(app, window.web, times, scenario);
      server.push_back(f.server_ms);
      painted.push_back(f.painted_ms);
      per_piece.push_back(f.main_thread_ms / scenario.pieces);
    }
    const double s = median(server), p = median(painted);
    std::printf("%7d  %10s  %9.1f ms  %18.1f ms  %7.2fx  %10.1f ms  %14.3f ms%s\n", scenario.pieces,
                scenario.per_second ? std::to_string(scenario.per_second).c_str() : "max", s, p, p / s, 1.1 * s + 50,
                median(per_piece), bare ? "   (bare fetch, read only)" : "");
  }
  std::printf("the page at rest: %.0f animation frames per second; main thread %.2f ms per second\n", frames_per_s,
              idle_ms_per_s);
  app.close_window_and_wait();
  return 0;
}
