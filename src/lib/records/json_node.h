#pragma once
// A parsed JSON value that keeps what the record reader needs and a plain JSON
// library drops: object members in their order in the text, keys given twice,
// and whether a number was written as an integer.
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/result.h"

namespace veska {

struct JsonNode {
  enum class Kind { Null, Bool, Unsigned, Signed, Float, String, Array, Object };

  // Declared, so that clang need not define it while std::pair<std::string,
  // JsonNode> (in `members`) is still being instantiated.
  JsonNode() = default;

  Kind kind = Kind::Null;
  bool boolean = false;
  std::uint64_t unsigned_value = 0;  // Unsigned: every integer >= 0
  std::int64_t signed_value = 0;     // Signed: negative integers only
  double float_value = 0;            // Float: fraction, exponent, or outside the 64-bit ranges
  std::string string;
  std::vector<JsonNode> items;
  std::vector<std::pair<std::string, JsonNode>> members;  // in order, repeats kept
};

// Parses the whole text strictly: nothing but JSON whitespace (space, tab, line
// feed, carriage return) around one value; a byte-order mark fails.
Result<JsonNode> parse_json_text(std::string_view text);

// A parsed argument: members come in the library's (ascending) key order.
JsonNode node_from_json(const nlohmann::json& value);
nlohmann::json node_to_json(const JsonNode& node);

// The unexpected-value text of an error message: "null", "boolean `true`",
// "integer `5`", "floating point `1.5`", "string \"x\"", "sequence", "map".
std::string unexpected_text(const JsonNode& node);

// The shortest text that reads back as `value`, laid out as in "40.0", "0.001",
// "1e300" or "1.5e-7".
std::string format_float(double value);

}  // namespace veska
