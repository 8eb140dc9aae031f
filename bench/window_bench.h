#pragma once
// What the benches that drive the real window share: the WebDriver calls they
// make, the figures they read from /proc and the probe that times a paint.
#include <errno.h>
#include <sys/types.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include <filesystem>
#include <memory>

#include <nlohmann/json.hpp>

#include "build_settings.h"
#include "support/engine_harness.h"
#include "support/temp_dir.h"
#include "support/veska_app.h"

namespace veska::bench {

using nlohmann::json;

inline const std::string kWebElement = "element-6066-11e4-a52e-4f735466cecf";
inline const std::string kComposer = "//textarea[@placeholder=\"Ask Veska anything\u2026\"]";

inline double median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

// CPU time of a thread in ms, from the scheduler's own count (ns).
inline double thread_cpu_ms(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/task/" + std::to_string(pid) + "/schedstat");
  double ns = 0;
  in >> ns;
  return ns / 1e6;
}

// Proportional set size of one process, in MiB.
inline double pss_mib(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/smaps_rollup");
  for (std::string key; in >> key;) {
    if (key == "Pss:") {
      long kib = 0;
      in >> kib;
      return static_cast<double>(kib) / 1024.0;
    }
  }
  return 0;
}

[[noreturn]] inline void fail(const std::string& what) {
  std::fprintf(stderr, "%s: %s\n", program_invocation_short_name, what.c_str());
  std::exit(1);
}

inline json run(testing::VeskaApp& app, const std::string& script, const json& args = json::array()) {
  json value = app.run(script, args);
  if (value.is_object() && value.contains("webdriverError")) fail(value.dump());
  return value;
}

inline json run_async(testing::VeskaApp& app, const std::string& script, const json& args = json::array()) {
  auto value = app.driver().execute_async(script, args);
  if (!value) fail(value.error());
  if (value->is_object() && value->contains("error")) fail(value->dump());
  return *value;
}

inline void type_into_composer(testing::VeskaApp& app, const std::string& text) {
  auto found = app.driver().session_command("POST", "/element", {{"using", "xpath"}, {"value", kComposer}});
  if (!found) fail(found.error());
  const std::string id = (*found)[kWebElement].get<std::string>();
  auto typed = app.driver().session_command("POST", "/element/" + id + "/value", {{"text", text}});
  if (!typed) fail(typed.error());
}

// Resolves window.__streamPainted with the epoch time (ms) just after the
// frame that first shows `marker` (the script's argument) in the chat has been
// drawn. Only the nodes each change touches are read, so the probe costs the
// page next to nothing.
inline const char* const kStreamPaintProbe = R"JS(
  const marker = arguments[0];
  const chat = document.querySelector('.vk-chat');
  window.__streamPainted = new Promise((resolve) => {
    const holds = (node) => (node.nodeType === Node.TEXT_NODE ? node.data : node.textContent).includes(marker);
    const observer = new MutationObserver((records) => {
      const shown = records.some((r) => r.type === 'characterData' ? holds(r.target) : [...r.addedNodes].some(holds));
      if (!shown) return;
      observer.disconnect();
      requestAnimationFrame(() => {
        const channel = new MessageChannel();
        channel.port1.onmessage = () => resolve(performance.timeOrigin + performance.now());
        channel.port2.postMessage(0);
      });
    });
    observer.observe(chat, { childList: true, subtree: true, characterData: true });
  });
)JS";

// The last answer's times as the stand-in engine appended them (first and
// last piece sent, in µs); discarded JSON when it has written none.
inline json last_engine_times(const std::filesystem::path& times) {
  std::ifstream in(times);
  std::string line, last;
  while (std::getline(in, line)) {
    if (!line.empty()) last = line;
  }
  return json::parse(last, nullptr, false);
}

// The app in its window on fresh folders, answered by the stand-in engine
// (bench/stream_engine) with the model files in place, its terms accepted and
// the engine ready.
struct StreamEngineWindow {
  static constexpr const char* kReady =
      "document.querySelector('.vk-composer-field') && !document.querySelector('.vk-composer-field').disabled";

  testing::EnginePortLock port_lock;
  testing::TempDir data_home, config_home;
  std::filesystem::path times = config_home.path() / "engine-times.jsonl";
  std::unique_ptr<testing::VeskaApp> app;
  pid_t web = 0;  // the page's process

  StreamEngineWindow() {
    const auto models = data_home.path() / build::kIdentifier / "models";
    std::filesystem::create_directories(models);
    for (const char* name : {"Qwen3-8B-Q4_K_M.gguf", "Qwen3-4B-Instruct-2507-Q4_K_M.gguf"}) {
      std::ofstream(models / name) << "GGUF";
    }
    auto started = testing::VeskaApp::start({
        .executable = VESKA_EXECUTABLE,
        .data_home = data_home.path(),
        .env = {{"XDG_CONFIG_HOME", config_home.path().string()},
                {"VESKA_LLAMA_SERVER", std::string(VESKA_BINARY_DIR) + "/bench/stream_engine"},
                {"STREAM_ENGINE_TIMES", times.string()},
                {"VESKA_CONTROL_PLANE_URL", "http://127.0.0.1:9"},
                {"NO_AT_BRIDGE", "1"}},
    });
    if (!started) fail(started.error());
    app = std::move(*started);
    if (!app->wait_for("!!document.querySelector('.vk-terms-accept')", std::chrono::seconds(60))) fail("no terms screen");
    run(*app, "document.querySelector('.vk-terms-accept').click();");
    if (!app->wait_for(kReady, std::chrono::seconds(60))) fail("the engine never became ready");
    const auto pages = testing::children_named(app->app_pid(), "WebKitWebProces");
    if (pages.size() != 1) fail("cannot find the web process");
    web = pages.front();
  }
};

}  // namespace veska::bench
