#pragma once
// Looks at processes through /proc, for tests that check nothing is left running.
#include <sys/types.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

namespace veska::testing {

// The state letter from /proc/<pid>/stat ('R', 'S', 'Z', ...), or 0 when the
// process no longer exists.
char process_state(pid_t pid);

// True while the process exists and is not a zombie.
bool process_running(pid_t pid);

// Live processes whose command line mentions `needle`.
std::vector<pid_t> processes_matching(const std::string& needle);

// Polls `condition` until it holds or `timeout` passes; returns its last value.
bool wait_until(const std::function<bool()>& condition, std::chrono::milliseconds timeout = std::chrono::seconds(10));

// Reads a file descriptor until end of file.
std::string read_all(int fd);

}  // namespace veska::testing
