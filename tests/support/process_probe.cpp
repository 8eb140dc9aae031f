/*
 * Inspects processes through /proc: state letters from the stat file, command-line matches over
 * the numeric entries, and a polling helper tests use to wait until processes are gone.
 */
#include "support/process_probe.h"

#include <dirent.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <iterator>
#include <thread>

#include "platform/process_tree.h"

namespace veska::testing {

char process_state(pid_t pid) {
  auto stat = platform::read_process_stat(pid);
  return stat ? stat->state : 0;
}

bool process_running(pid_t pid) {
  char state = process_state(pid);
  // 'Z' and 'X' count as ended, as does 0 for a process whose stat can no longer be read.
  return state != 0 && state != 'Z' && state != 'X';
}

std::vector<pid_t> processes_matching(const std::string& needle) {
  std::vector<pid_t> found;
  DIR* proc = ::opendir("/proc");
  if (proc == nullptr) return found;
  while (dirent* entry = ::readdir(proc)) {
    char* end = nullptr;
    long pid = std::strtol(entry->d_name, &end, 10);
    // This skips non-numeric entries such as self, and skips the test process itself.
    if (pid <= 0 || *end != '\0' || pid == ::getpid()) continue;
    // A process that ends while its command line is read fails the read
    // (ESRCH); through the stream that only sets its state, where reading
    // with an iterator would throw.
    std::ifstream cmdline(std::string("/proc/") + entry->d_name + "/cmdline");
    std::ostringstream read;
    read << cmdline.rdbuf();
    const std::string text = read.str();
    // Processes that matched but have since ended or become zombies are left out.
    if (text.find(needle) != std::string::npos && process_running(static_cast<pid_t>(pid))) {
      found.push_back(static_cast<pid_t>(pid));
    }
  }
  ::closedir(proc);
  return found;
}

bool wait_until(const std::function<bool()>& condition, std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!condition()) {
    // The condition is checked once more at the deadline, so one that turns true during the last
    // sleep still counts.
    if (std::chrono::steady_clock::now() >= deadline) return condition();
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

std::string read_all(int fd) {
  std::string text;
  char buffer[4096];
  for (;;) {
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n > 0) {
      text.append(buffer, static_cast<std::size_t>(n));
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else {
      break;
    }
  }
  return text;
}

}  // namespace veska::testing
