// Start-up, idle memory and bridge latency of the real app, side by side with
// a bare WebKitGTK window (bare_webview) that loads the same dist/ from the
// same scheme. Needs a display (run under xvfb-run). Prints figures only.
//
// - Cold start: from the process's start (/proc, 10 ms ticks) to the first
//   contentful paint of the page, which is the terms screen (the page paints
//   nothing before the terms answer). The app runs under WebKitWebDriver
//   (--automation) so the page can be asked; the bare window reports itself.
// - Idle memory: PSS summed over the process and all its descendants (the
//   WebKit web and network processes), 10 s after the terms were painted.
// - get_settings: the round trip of the command measured in the app's page.
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/process.h"
#include "support/process_probe.h"
#include "support/temp_dir.h"
#include "support/veska_app.h"

namespace fs = std::filesystem;
using nlohmann::json;
using veska::testing::TempDir;
using veska::testing::VeskaApp;

namespace {

constexpr int kRounds = 7;
constexpr auto kIdle = std::chrono::seconds(10);
const std::string kBare = std::string(VESKA_BINARY_DIR) + "/bench/bare_webview";
const std::string kDist = std::string(VESKA_SOURCE_DIR) + "/dist";

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

double percentile(std::vector<double> v, double p) {
  std::sort(v.begin(), v.end());
  return v[static_cast<std::size_t>(p * static_cast<double>(v.size() - 1))];
}

std::vector<std::string> stat_fields(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  std::getline(in, line);
  std::vector<std::string> fields;
  const auto close = line.rfind(')');
  if (close == std::string::npos) return fields;
  fields.push_back(line.substr(0, close + 1));  // pid (comm)
  std::istringstream rest(line.substr(close + 2));
  for (std::string f; rest >> f;) fields.push_back(f);
  return fields;  // fields[1] is the state, [2] the parent, [20] the start time
}

// When the process started, in ms since the epoch (10 ms resolution).
double start_epoch_ms(pid_t pid) {
  std::ifstream stat("/proc/stat");
  double boot = 0;
  for (std::string key; stat >> key;) {
    if (key == "btime") {
      stat >> boot;
      break;
    }
  }
  const auto fields = stat_fields(pid);
  const double ticks = fields.size() > 20 ? std::stod(fields[20]) : 0;
  return (boot + ticks / static_cast<double>(sysconf(_SC_CLK_TCK))) * 1000.0;
}

std::vector<pid_t> tree(pid_t root) {
  std::vector<pid_t> all{root};
  for (std::size_t i = 0; i < all.size(); ++i) {
    for (const auto& entry : fs::directory_iterator("/proc")) {
      const std::string name = entry.path().filename().string();
      if (name.find_first_not_of("0123456789") != std::string::npos) continue;
      const pid_t pid = std::stoi(name);
      const auto fields = stat_fields(pid);
      if (fields.size() > 2 && std::stoi(fields[2]) == all[i]) all.push_back(pid);
    }
  }
  return all;
}

// PSS in KiB of the process and every descendant, with the count of processes.
std::pair<long, std::size_t> pss_kib(pid_t root) {
  long total = 0;
  const auto pids = tree(root);
  for (pid_t pid : pids) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/smaps_rollup");
    for (std::string key; in >> key;) {
      if (key == "Pss:") {
        long kib = 0;
        in >> kib;
        total += kib;
        break;
      }
    }
  }
  return {total, pids.size()};
}

std::vector<std::pair<std::string, std::string>> app_env(const TempDir& home) {
  return {{"XDG_DATA_HOME", home.path().string()},
          {"XDG_CONFIG_HOME", (home.path() / "config").string()},
          {"VESKA_CONTROL_PLANE_URL", "http://127.0.0.1:9"},
          {"NO_AT_BRIDGE", "1"}};
}

struct Bare {
  veska::platform::ChildProcess process;
  double fcp_epoch_ms = 0;
};

Bare start_bare() {
  auto child = veska::platform::spawn_process(
      {.program = kBare, .args = {kDist}, .env_overlay = {{"NO_AT_BRIDGE", "1"}}, .pipe_stdout = true});
  if (!child) {
    std::fprintf(stderr, "bare_webview: %s\n", child.error().c_str());
    std::exit(1);
  }
  Bare bare{std::move(child).value()};
  std::string line;
  char c = 0;
  while (::read(bare.process.stdout_fd(), &c, 1) == 1 && c != '\n') line += c;
  bare.fcp_epoch_ms = json::parse(line, nullptr, false).value("fcpEpochMs", 0.0);
  return bare;
}

void stop(veska::platform::ChildProcess& process) {
  (void)process.kill_tree();
  process.wait();
}

}  // namespace

int main() {
  std::vector<double> app_start, bare_start;
  json round_trips;
  for (int round = 0; round < kRounds; ++round) {
    {
      TempDir home;
      auto started = VeskaApp::start({.executable = VESKA_EXECUTABLE, .data_home = home.path(), .env = app_env(home)});
      if (!started) {
        std::fprintf(stderr, "app: %s\n", started.error().c_str());
        return 1;
      }
      auto& app = **started;
      const std::string painted =
          "document.querySelector('.vk-terms') && performance.getEntriesByName('first-contentful-paint').length";
      if (!app.wait_for(painted)) {
        std::fprintf(stderr, "the app never painted its terms\n");
        return 1;
      }
      const double fcp =
          app.run("return performance.timeOrigin + performance.getEntriesByName('first-contentful-paint')[0].startTime;")
              .get<double>();
      app_start.push_back(fcp - start_epoch_ms(app.app_pid()));
      if (round == 0) {
        auto measured = app.driver().execute_async(R"JS(
          const done = arguments[arguments.length - 1];
          (async () => {
            // The page's clock has 1 ms steps, so calls are timed in blocks of 20.
            const perCall = [];
            for (let block = 0; block < 110; block++) {
              const t = performance.now();
              for (let i = 0; i < 20; i++) await window.__VESKA_SHELL__.invoke("get_settings");
              if (block >= 10) perCall.push((performance.now() - t) / 20);
            }
            return perCall;
          })().then(done, (e) => done({ error: String(e) }));
        )JS");
        if (measured) round_trips = *measured;
      }
      app.close_window_and_wait();
    }
    {
      Bare bare = start_bare();
      bare_start.push_back(bare.fcp_epoch_ms - start_epoch_ms(bare.process.pid()));
      stop(bare.process);
    }
  }

  // Idle memory on the terms screen: the app as a user starts it (no driver).
  TempDir home;
  auto app = veska::platform::spawn_process({.program = VESKA_EXECUTABLE, .env_overlay = app_env(home)});
  Bare bare = start_bare();
  if (!app) return 1;
  std::this_thread::sleep_for(kIdle);
  const auto [app_pss, app_procs] = pss_kib(app->pid());
  const auto [bare_pss, bare_procs] = pss_kib(bare.process.pid());
  stop(*app);
  stop(bare.process);

  std::printf("cold start to the terms painted (ms, median of %d; min-max)\n", kRounds);
  std::printf("  veska (under WebKitWebDriver)  %7.0f   %5.0f-%5.0f\n", median(app_start),
              *std::min_element(app_start.begin(), app_start.end()), *std::max_element(app_start.begin(), app_start.end()));
  std::printf("  bare WebKitGTK window          %7.0f   %5.0f-%5.0f\n", median(bare_start),
              *std::min_element(bare_start.begin(), bare_start.end()), *std::max_element(bare_start.begin(), bare_start.end()));
  std::printf("idle memory on the terms screen (PSS summed over the process tree, after %llds)\n",
              static_cast<long long>(kIdle.count()));
  std::printf("  veska                          %7.1f MiB in %zu processes\n", app_pss / 1024.0, app_procs);
  std::printf("  bare WebKitGTK window          %7.1f MiB in %zu processes\n", bare_pss / 1024.0, bare_procs);
  if (round_trips.is_array() && !round_trips.empty()) {
    std::vector<double> times = round_trips.get<std::vector<double>>();
    std::printf("get_settings round trip in the page (%zu blocks of 20 sequential calls, after 200 warm-up calls)\n", times.size());
    std::printf("  median %.3f ms   p95 %.3f ms   min %.3f ms\n", median(times), percentile(times, 0.95),
                *std::min_element(times.begin(), times.end()));
  } else {
    std::printf("get_settings round trip: not measured (%s)\n", round_trips.dump().c_str());
  }
  return 0;
}
