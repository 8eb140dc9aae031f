#pragma once
#include <functional>
#include <string>
#include <variant>

#include <nlohmann/json.hpp>

#include "platform/app_handle.h"

namespace veska::platform {

// The one reply to a command call. `json` is the JSON text of the result when
// `ok`, otherwise the JSON text of the error value (always a JSON string here).
struct CommandReply {
  bool ok = false;
  std::string json;
};

// Raw bytes sent instead of a JSON argument object.
struct RawPayload {
  std::string bytes;
};

// One command call from the page, as the shell hands it to the dispatcher.
struct Invocation {
  std::string name;
  std::variant<nlohmann::json, RawPayload> payload;
  AppHandle app;
  // Takes exactly one reply, from any thread.
  std::function<void(CommandReply)> resolve;
};

// Returns true when the name is one of the application's commands and the
// invocation will be (or has been) answered; false leaves the reply to the
// shell ("Command {} not found"). It runs inside the web view's C callbacks, so
// it must not throw: the application's dispatcher turns every failure into a
// reply.
using InvokeHandler = std::function<bool(Invocation&&)>;

}  // namespace veska::platform
