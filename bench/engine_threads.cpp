// Prints the thread options the app gives its engine server in this process's
// confinement (taskset, a cgroup's cpuset), for bench/engine_speed.
#include <cstdio>

#include "engine/engine_launch.h"
#include "platform/processors.h"

int main() {
  const char* separator = "";
  for (const auto& option : veska::thread_arguments(veska::platform::usable_processor_count())) {
    std::printf("%s%s", separator, option.c_str());
    separator = " ";
  }
  std::printf("\n");
}
