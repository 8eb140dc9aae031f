// Idle CPU of the real app: the host process's own CPU time (utime + stime
// from /proc/PID/stat) over a quiet stretch, first with no child of its own
// (the floor), then with the engine ready (the stand-in llama-server, a child
// that runs until the app ends). Needs a display (run under xvfb-run) and the
// engine's port free. Prints figures only.
// Usage: idle_cpu_bench [seconds per stretch, 120 by default]
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>

#include <nlohmann/json.hpp>

#include "build_settings.h"
#include "support/engine_harness.h"
#include "support/temp_dir.h"
#include "support/veska_app.h"

using veska::testing::TempDir;
using veska::testing::VeskaApp;

namespace {

// CPU seconds the process itself (not its children) has used.
double cpu_seconds(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  std::getline(in, line);
  const auto close = line.rfind(')');
  if (close == std::string::npos) return -1;
  // After ") " come the state (field 3) and on; utime and stime are fields 14 and 15.
  const char* rest = line.c_str() + close + 2;
  unsigned long long user = 0;
  unsigned long long system = 0;
  char state = 0;
  if (std::sscanf(rest, "%c %*d %*d %*d %*d %*d %*u %*u %*u %*u %*u %llu %llu", &state, &user, &system) != 3) {
    return -1;
  }
  return static_cast<double>(user + system) / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

double measure(pid_t pid, std::chrono::seconds stretch) {
  const double before = cpu_seconds(pid);
  std::this_thread::sleep_for(stretch);
  return cpu_seconds(pid) - before;
}

}  // namespace

int main(int argc, char** argv) {
  const std::chrono::seconds stretch(argc > 1 ? std::atoi(argv[1]) : 120);
  veska::testing::EnginePortLock port_lock;
  TempDir home;
  const auto data = home.path() / veska::build::kIdentifier;
  veska::testing::place_catalogue_models(data);
  auto started = VeskaApp::start({.executable = VESKA_EXECUTABLE,
                                  .data_home = home.path(),
                                  .env = {{"VESKA_LLAMA_SERVER", VESKA_BINARY_DIR "/fixtures/fake_llama_server"}}});
  if (!started) {
    std::fprintf(stderr, "the app did not start: %s\n", started.error().c_str());
    return 1;
  }
  auto& app = **started;
  const pid_t pid = app.app_pid();
  // Past the start-up work.
  std::this_thread::sleep_for(std::chrono::seconds(10));

  const double floor = measure(pid, stretch);
  const auto engine = app.invoke("start_engine");
  if (engine.value("/resolved/state"_json_pointer, "") != "ready") {
    std::fprintf(stderr, "the engine did not get ready: %s\n", engine.dump().c_str());
    return 1;
  }
  std::this_thread::sleep_for(std::chrono::seconds(5));
  const double engine_ready = measure(pid, stretch);

  const double seconds = static_cast<double>(stretch.count());
  std::printf("host CPU over %lld s, no child:         %.2f s (%.3f%%)\n", static_cast<long long>(stretch.count()),
              floor, 100 * floor / seconds);
  std::printf("host CPU over %lld s, engine ready:     %.2f s (%.3f%%)\n", static_cast<long long>(stretch.count()),
              engine_ready, 100 * engine_ready / seconds);
  std::printf("engine ready / no child:               %.2f\n", floor > 0 ? engine_ready / floor : 0.0);
  return 0;
}
