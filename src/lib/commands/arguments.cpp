/*
 * Reads one named member out of an invocation's JSON payload for the argument readers, and builds
 * the one error text every bad argument is reported with.
 */
#include "lib/commands/arguments.h"

namespace veska {

Result<const nlohmann::json*> command_arg_value(std::string_view command, std::string_view key,
                                                const platform::Invocation& invocation) {
  // A bytes payload has no named members, so asking it for one is an error rather than a missing
  // key.
  if (std::holds_alternative<platform::RawPayload>(invocation.payload)) {
    return make_error("command " + std::string(command) + " expected a value for key " + std::string(key) +
                      " but the IPC call used a bytes payload");
  }
  const auto& payload = std::get<nlohmann::json>(invocation.payload);
  // A payload that is not an object, such as an array or null, reads as if every key were missing.
  if (!payload.is_object()) return static_cast<const nlohmann::json*>(nullptr);
  auto it = payload.find(std::string(key));
  if (it == payload.end()) return static_cast<const nlohmann::json*>(nullptr);
  return &*it;
}

std::string invalid_args_text(std::string_view command, std::string_view key, std::string_view reason) {
  std::string text = "invalid args `";
  text += key;
  text += "` for command `";
  text += command;
  text += "`: ";
  text += reason;
  return text;
}

}  // namespace veska
