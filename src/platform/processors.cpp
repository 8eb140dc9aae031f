/*
 * Counts the processors this process may run on and measures how idle they were over a wait. Both
 * start from the affinity mask; the idle share samples the matching per-processor lines of
 * /proc/stat before and after sleeping, then divides the growth of idle time by the growth of
 * total time.
 */
#include "platform/processors.h"

#include <sched.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>
#include <thread>

namespace veska::platform {
namespace {

struct ProcessorTimes {
  unsigned long long idle = 0;
  unsigned long long total = 0;
};

// The summed times of the processors in `mask`, from the per-processor lines
// of /proc/stat ("cpuN user nice system idle iowait irq softirq steal ...").
std::optional<ProcessorTimes> times_of(const cpu_set_t& mask) {
  std::ifstream stat("/proc/stat");
  if (!stat) return std::nullopt;
  ProcessorTimes times;
  bool found = false;
  std::string line;
  while (std::getline(stat, line)) {
    // Only "cpu" followed by a digit passes, so the summed "cpu " line is skipped.
    if (line.size() < 4 || line.compare(0, 3, "cpu") != 0 || line[3] < '0' || line[3] > '9') continue;
    std::istringstream fields(line.substr(3));
    int cpu = -1;
    fields >> cpu;
    // The range check keeps CPU_ISSET within the mask's bounds.
    if (cpu < 0 || cpu >= CPU_SETSIZE || !CPU_ISSET(cpu, &mask)) continue;
    unsigned long long value = 0;
    // Only the first eight columns, through steal, are summed.
    for (int column = 0; column < 8 && fields >> value; ++column) {
      times.total += value;
      if (column == 3 || column == 4) times.idle += value;  // idle, iowait
    }
    found = true;
  }
  if (!found) return std::nullopt;
  return times;
}

}  // namespace

unsigned usable_processor_count() {
  cpu_set_t mask;
  CPU_ZERO(&mask);
  if (sched_getaffinity(0, sizeof mask, &mask) == 0) {
    const int count = CPU_COUNT(&mask);
    // An empty mask falls through to the online count.
    if (count > 0) return static_cast<unsigned>(count);
  }
  const long online = sysconf(_SC_NPROCESSORS_ONLN);
  return online > 0 ? static_cast<unsigned>(online) : 1u;
}

std::optional<double> idle_share_of_usable_processors(std::chrono::milliseconds window) {
  cpu_set_t mask;
  CPU_ZERO(&mask);
  if (sched_getaffinity(0, sizeof mask, &mask) != 0) return std::nullopt;
  const auto before = times_of(mask);
  std::this_thread::sleep_for(window);
  const auto after = times_of(mask);
  // Counters that did not advance would divide by zero.
  if (!before || !after || after->total <= before->total) return std::nullopt;
  const double idle = static_cast<double>(after->idle - before->idle);
  const double total = static_cast<double>(after->total - before->total);
  // For example, idle growing by 150 of 400 ticks gives 0.375; anything above 1 is clamped.
  return idle > total ? 1.0 : idle / total;
}

}  // namespace veska::platform
