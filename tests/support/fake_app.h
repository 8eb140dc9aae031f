#pragma once
// A stand-in for the running application in host tests: records the events it
// is sent, holds a state registry with an AppState on a temporary folder, and
// calls commands the way the shell does.
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "app/app_state.h"
#include "platform/app_handle.h"
#include "platform/invocation.h"
#include "support/temp_dir.h"

namespace veska::testing {

struct RecordedEvent {
  std::string name;
  std::string payload_json;
};

class RecordingAppContext final : public platform::AppContext {
 public:
  void emit_event(std::string_view name, std::string payload_json) override;
  platform::StateRegistry& state_registry() override { return registry_; }

  std::vector<RecordedEvent> events() const;
  // Waits until at least `count` events named `name` arrived; false on timeout.
  bool wait_for_events(std::string_view name, std::size_t count,
                       std::chrono::milliseconds timeout = std::chrono::seconds(30)) const;

 private:
  platform::StateRegistry registry_;
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  std::vector<RecordedEvent> events_;
};

// This test process's own store key: a key file in a temporary folder, never
// the user's keyring or key file. Every FakeApp's AppState uses the same file,
// so what a test seals through one opens through the other.
platform::ProtectOptions test_store_key_options();
platform::StoreKey& test_store_key();

// `plain` sealed with a store key other than the test process's own, as a key
// file of another folder (or the Secret Service, out of reach) would seal it.
std::string sealed_with_another_key(std::string_view plain);

// The configuration the host would read from this test process's environment,
// with the test's store key.
HostConfig environment_host_config();

// An application with its AppState registered on a fresh temporary folder.
class FakeApp {
 public:
  // `manage_state` false leaves the registry empty (for the "not managed" case).
  explicit FakeApp(bool manage_state = true);
  // With AppState holding `config` instead of the environment's (its store
  // key replaced by the test's).
  explicit FakeApp(HostConfig config);

  const std::filesystem::path& data_dir() const { return dir_.path(); }
  const TempDir& dir() const { return dir_; }
  RecordingAppContext& context() { return *context_; }
  platform::AppHandle handle() const { return platform::AppHandle(context_); }
  AppState* state() const { return context_->state_registry().try_get<AppState>(); }

 private:
  TempDir dir_;
  std::shared_ptr<RecordingAppContext> context_;
};

// Calls a command as the shell would, through invoke_handler, and waits for its
// one reply. `args_json` is the page's argument object as JSON text. An unknown
// name is answered "Command {} not found" as the shell does.
platform::CommandReply call_command(const platform::AppHandle& app, std::string_view name,
                                    std::string_view args_json = "{}");
// The same with a raw byte payload instead of JSON arguments.
platform::CommandReply call_command_raw(const platform::AppHandle& app, std::string_view name, std::string bytes);

// Collects replies of invocations answered from other threads.
class ReplyCollector {
 public:
  // A resolver for one invocation; each call of it is recorded under `tag`.
  std::function<void(platform::CommandReply)> resolver(std::string tag);
  // Waits until `count` replies arrived; false on timeout.
  bool wait_for(std::size_t count, std::chrono::milliseconds timeout = std::chrono::seconds(60)) const;
  std::vector<std::pair<std::string, platform::CommandReply>> replies() const;

 private:
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  std::vector<std::pair<std::string, platform::CommandReply>> replies_;
};

}  // namespace veska::testing
