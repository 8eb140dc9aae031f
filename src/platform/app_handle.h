#pragma once
#include <memory>
#include <string>
#include <string_view>

#include "platform/state_registry.h"

namespace veska::platform {

// What the running application offers to commands and background tasks. The
// shell implements it; tests use a recording fake.
class AppContext {
 public:
  virtual ~AppContext() = default;
  // Sends an event to the page. `payload_json` is compact JSON text ("null"
  // when the event carries nothing). Safe to call from any thread.
  virtual void emit_event(std::string_view name, std::string payload_json) = 0;
  virtual StateRegistry& state_registry() = 0;
};

// A cheap, copyable handle on the application.
class AppHandle {
 public:
  AppHandle() = default;
  explicit AppHandle(std::shared_ptr<AppContext> context) : context_(std::move(context)) {}

  void emit_event(std::string_view name, std::string payload_json) const {
    context_->emit_event(name, std::move(payload_json));
  }
  StateRegistry& state_registry() const { return context_->state_registry(); }

  template <class T>
  T* try_state() const {
    return context_->state_registry().try_get<T>();
  }

  explicit operator bool() const { return static_cast<bool>(context_); }

 private:
  std::shared_ptr<AppContext> context_;
};

}  // namespace veska::platform
