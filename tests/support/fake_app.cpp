/*
 * Provides the doubles host tests use to run commands and watch events. RecordingAppContext keeps
 * emitted events under a mutex and wakes waiters through a condition variable. FakeApp registers
 * an AppState on its own temporary folder. call_command and call_command_raw build an Invocation
 * and hand it to dispatch_command. The reply may come from a runner thread, so dispatch blocks on
 * a ReplyCollector until the first reply or the timeout. Store key options come from one static
 * temporary folder, so every key and AppState in the process shares one key file.
 */
#include "support/fake_app.h"

#include <algorithm>
#include <stdexcept>

#include "app/commands/dispatcher.h"
#include "lib/records/json_text.h"
#include "platform/environment.h"
#include "platform/protect.h"

namespace veska::testing {

void RecordingAppContext::emit_event(std::string_view name, std::string payload_json) {
  std::lock_guard lock(mutex_);
  events_.push_back({std::string(name), std::move(payload_json)});
  // notify_all wakes every wait_for_events caller, and each one rechecks its own name and count
  // under the lock.
  changed_.notify_all();
}

std::vector<RecordedEvent> RecordingAppContext::events() const {
  std::lock_guard lock(mutex_);
  return events_;
}

bool RecordingAppContext::wait_for_events(std::string_view name, std::size_t count,
                                          std::chrono::milliseconds timeout) const {
  std::unique_lock lock(mutex_);
  // The predicate recounts matching names on each wake-up, and a count of 0 returns true at once.
  // wait_for returns the predicate's last value, so events that arrive right at the timeout still
  // count.
  return changed_.wait_for(lock, timeout, [&] {
    return static_cast<std::size_t>(std::count_if(events_.begin(), events_.end(),
                                                  [&](const RecordedEvent& e) { return e.name == name; })) >= count;
  });
}

platform::ProtectOptions test_store_key_options() {
  // This static folder is made on the first call and kept for the whole process, so every call
  // returns the same key file path.
  static TempDir keys;
  return {.use_secret_service = false, .key_file = keys.path() / "store.key"};
}

platform::StoreKey& test_store_key() {
  // The key is built once from those options, so it uses the same key file as every FakeApp's
  // AppState.
  static platform::StoreKey key(test_store_key_options());
  return key;
}

std::string sealed_with_another_key(std::string_view plain) {
  // A separate throwaway folder gives a different key file. The folder and the key are both gone
  // once this returns, so only the sealed text is left.
  TempDir other;
  platform::StoreKey key({.use_secret_service = false, .key_file = other.path() / "store.key"});
  auto sealed = key.protect(plain);
  if (!sealed) throw std::runtime_error("sealing failed: " + sealed.error());
  return std::move(sealed).value();
}

HostConfig environment_host_config() {
  HostConfig config = read_host_config(platform::process_env);
  config.store_key = test_store_key_options();
  return config;
}

FakeApp::FakeApp(bool manage_state) : context_(std::make_shared<RecordingAppContext>()) {
  // The configuration is read from the real environment, and its store key is replaced by the test
  // key.
  if (manage_state) context_->state_registry().manage(std::make_unique<AppState>(dir_.path(), environment_host_config()));
}

FakeApp::FakeApp(HostConfig config) : context_(std::make_shared<RecordingAppContext>()) {
  // Any store_key in the caller's config is overwritten, so AppState always uses the test
  // process's key file.
  config.store_key = test_store_key_options();
  context_->state_registry().manage(std::make_unique<AppState>(dir_.path(), std::move(config)));
}

std::function<void(platform::CommandReply)> ReplyCollector::resolver(std::string tag) {
  // The lambda keeps a raw this, so the collector must outlive every call of the returned
  // resolver.
  return [this, tag = std::move(tag)](platform::CommandReply reply) {
    std::lock_guard lock(mutex_);
    replies_.emplace_back(tag, std::move(reply));
    changed_.notify_all();
  };
}

bool ReplyCollector::wait_for(std::size_t count, std::chrono::milliseconds timeout) const {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, timeout, [&] { return replies_.size() >= count; });
}

std::vector<std::pair<std::string, platform::CommandReply>> ReplyCollector::replies() const {
  std::lock_guard lock(mutex_);
  return replies_;
}

namespace {

// The commands' threads of every test's calls. Leaked on purpose: a call a
// test left waiting may still reply as the test program ends.
CommandRunners& test_runners() {
  static auto* runners = new CommandRunners;
  return *runners;
}

platform::CommandReply dispatch(platform::Invocation invocation) {
  // Shared with the resolver, which may outlive this call if a reply is late.
  auto collector = std::make_shared<ReplyCollector>();
  std::string name = invocation.name;
  // The tag is empty because only one reply is expected. Each reply builds a fresh resolver, which
  // appends under the collector's lock.
  invocation.resolve = [collector](platform::CommandReply reply) { collector->resolver("")(std::move(reply)); };
  // A false return means no handler took the name, and the error text matches the shell's.
  if (!dispatch_command(command_table(), test_runners(), std::move(invocation))) return {false, json_string("Command " + name + " not found")};
  // This waits up to the collector's default of sixty seconds for the one reply.
  if (!collector->wait_for(1)) return {false, json_string("no reply from " + name)};
  // Only the first reply is returned, and any later ones stay in the collector.
  return collector->replies().front().second;
}

}  // namespace

platform::CommandReply call_command(const platform::AppHandle& app, std::string_view name,
                                    std::string_view args_json) {
  platform::Invocation invocation;
  invocation.name = std::string(name);
  // nlohmann::json::parse throws on malformed args_json, so a bad argument string fails in the
  // test before any command runs.
  invocation.payload = nlohmann::json::parse(args_json);
  invocation.app = app;
  return dispatch(std::move(invocation));
}

platform::CommandReply call_command_raw(const platform::AppHandle& app, std::string_view name, std::string bytes) {
  platform::Invocation invocation;
  invocation.name = std::string(name);
  invocation.payload = platform::RawPayload{std::move(bytes)};
  invocation.app = app;
  return dispatch(std::move(invocation));
}

}  // namespace veska::testing
