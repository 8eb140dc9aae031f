// Prints the thread options the app would give its engine server now, in this
// process's confinement (taskset, a cgroup's cpuset) and with what else keeps
// the processors busy, for bench/engine_speed.
#include <cstdio>

#include "engine/server_arguments.h"

int main() {
  const char* separator = "";
  for (const auto& option : veska::thread_arguments(veska::processor_room())) {
    std::printf("%s%s", separator, option.c_str());
    separator = " ";
  }
  std::printf("\n");
}
