#pragma once
// Reading the page's named arguments out of an invocation's payload, and
// encoding a command's result as the text of its reply.
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/result.h"
#include "lib/records/record.h"
#include "platform/invocation.h"

namespace veska {

// The payload member named `key`: the value, nullptr when the member is
// missing (or the payload is not an object), or the reason text when the
// payload is raw bytes.
Result<const nlohmann::json*> command_arg_value(std::string_view command, std::string_view key,
                                                const platform::Invocation& invocation);

// "invalid args `{key}` for command `{command}`: {reason}"
std::string invalid_args_text(std::string_view command, std::string_view key, std::string_view reason);

// Reads one page argument of kind T: std::string, std::uint64_t, std::optional
// of std::string / bool / std::int64_t (missing or null reads as absent), a
// record or std::vector of records (object or array form), or nlohmann::json
// (any value, copied). Failures come back as the whole argument error text.
template <class T>
Result<T> read_argument(std::string_view command, std::string_view key, const platform::Invocation& invocation) {
  auto member = command_arg_value(command, key, invocation);
  if (!member) return make_error(invalid_args_text(command, key, member.error()));
  const nlohmann::json* value = *member;
  if (value == nullptr) {
    if constexpr (record_detail::is_optional<T>::value) {
      return T{};
    } else {
      return make_error(invalid_args_text(
          command, key, "command " + std::string(command) + " missing required key " + std::string(key)));
    }
  }
  if constexpr (std::is_same_v<T, nlohmann::json>) {
    return *value;
  } else {
    auto read = read_record_value<T>(*value);
    if (!read) return make_error(invalid_args_text(command, key, read.error()));
    return std::move(read).value();
  }
}

// The success text of a result: records and lists compact, texts as JSON
// strings, booleans, an absent optional as null, run-time JSON with ascending keys.
template <class T>
std::string encode_result(const T& value) {
  if constexpr (std::is_same_v<T, Unit>) {
    return "null";
  } else {
    return write_record_compact(value);
  }
}

inline platform::CommandReply error_reply(std::string_view message) { return {false, json_string(message)}; }

template <class T>
platform::CommandReply success_reply(const T& value) {
  return {true, encode_result(value)};
}

}  // namespace veska
