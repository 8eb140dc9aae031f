/*
 * Test support for the engine. RecordingApp stores each emitted event under one mutex, wakes
 * waiters and runs an optional hook first. EnginePortLock makes test processes take turns by
 * holding an exclusive flock on a fixed file for its lifetime. place_catalogue_models writes
 * placeholder model files, and free_loopback_port has the kernel pick an unused loopback port.
 */
#include "support/engine_harness.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <signal.h>
#include <sys/file.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace veska::testing {

void RecordingApp::emit_event(std::string_view name, std::string payload_json) {
  // The payload must be valid JSON; nlohmann's parse throws otherwise, before anything is
  // recorded.
  StatusEvent event{std::string(name), nlohmann::json::parse(payload_json)};
  std::function<void(const StatusEvent&)> hook;
  {
    std::lock_guard lock(mutex_);
    // The hook is copied under the lock and called outside it, so a hook may call events() or
    // set_hook without deadlocking on the same mutex.
    hook = hook_;
  }
  // Before the event is seen: a test that waits for it finds what its hook recorded.
  if (hook) hook(event);
  std::lock_guard lock(mutex_);
  events_.push_back(std::move(event));
  changed_.notify_all();
}

void RecordingApp::set_hook(std::function<void(const StatusEvent&)> hook) {
  std::lock_guard lock(mutex_);
  hook_ = std::move(hook);
}

std::vector<StatusEvent> RecordingApp::events() const {
  std::lock_guard lock(mutex_);
  return events_;
}

bool RecordingApp::wait_for(const std::function<bool(const StatusEvent&)>& match,
                            std::chrono::milliseconds limit) const {
  std::unique_lock lock(mutex_);
  // The predicate scans every recorded event, so an event recorded before the call also satisfies
  // the wait.
  return changed_.wait_for(lock, limit, [&] {
    for (const auto& event : events_) {
      if (match(event)) return true;
    }
    return false;
  });
}

EnginePortLock::EnginePortLock() {
  // A fixed path: every test process must find the same file whatever its TMPDIR.
  const char* path = "/tmp/veska-engine-port-8317.lock";
  fd_ = ::open(path, O_RDWR | O_CREAT | O_CLOEXEC, 0666);
  // Blocks until no other process holds the lock. If the file cannot be opened, the object
  // proceeds without any lock.
  if (fd_ >= 0) ::flock(fd_, LOCK_EX);
}

EnginePortLock::~EnginePortLock() {
  if (fd_ >= 0) ::close(fd_);  // closing releases the lock
}

void place_catalogue_models(const std::filesystem::path& data_dir) {
  std::filesystem::create_directories(data_dir / "models");
  for (const char* name : {"Qwen3-8B-Q4_K_M.gguf", "Qwen3-4B-Instruct-2507-Q4_K_M.gguf"}) {
    // Each file holds only the four bytes written here, not a real model.
    std::ofstream(data_dir / "models" / name) << "GGUF";
  }
}

int free_loopback_port() {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  int port = -1;
  // sin_port stays zero from value-initialisation, so bind lets the kernel choose, and getsockname
  // reads the choice back. The socket is closed afterwards, so the port is only free at that
  // moment, and the result is -1 if either call fails.
  if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
    port = ntohs(address.sin_port);
  }
  ::close(fd);
  return port;
}

}  // namespace veska::testing
