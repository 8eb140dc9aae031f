#pragma once
// What the engine's tests share: an application context that records events
// and a lock on the engine's fixed port.
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/app_handle.h"

namespace veska::testing {

struct StatusEvent {
  std::string name;
  nlohmann::json payload;
};

class RecordingApp final : public platform::AppContext {
 public:
  void emit_event(std::string_view name, std::string payload_json) override;
  platform::StateRegistry& state_registry() override { return registry_; }

  std::vector<StatusEvent> events() const;
  // Runs on the emitting thread after each event is recorded.
  void set_hook(std::function<void(const StatusEvent&)> hook);
  // Waits until some recorded event satisfies `match`; false after `limit`.
  bool wait_for(const std::function<bool(const StatusEvent&)>& match,
                std::chrono::milliseconds limit = std::chrono::seconds(30)) const;

 private:
  platform::StateRegistry registry_;
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  std::vector<StatusEvent> events_;
  std::function<void(const StatusEvent&)> hook_;
};

// Held by every test that starts a server on the engine's fixed port, so that
// test processes running side by side take turns.
class EnginePortLock {
 public:
  EnginePortLock();
  ~EnginePortLock();
  EnginePortLock(const EnginePortLock&) = delete;
  EnginePortLock& operator=(const EnginePortLock&) = delete;

 private:
  int fd_ = -1;
};

// Puts both catalogue models into `data_dir`/models, as if already downloaded,
// so that starting the engine launches at once.
void place_catalogue_models(const std::filesystem::path& data_dir);

// A loopback port nobody listens on at the moment of the call.
int free_loopback_port();

}  // namespace veska::testing
