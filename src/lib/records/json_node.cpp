/*
 * Turns JSON text into a JsonNode tree through the library's SAX interface, converts trees to and
 * from nlohmann::json values, and writes values as error messages show them. Parsing keeps object
 * members in document order, repeated keys included, and refuses containers nested past
 * kMaxJsonDepth. Integers are split by sign in both directions: zero and above become Unsigned,
 * below zero Signed.
 */
#include "lib/records/json_node.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <system_error>

#include "base/json_input.h"

namespace veska {
namespace {

// Builds a JsonNode tree from the library's SAX events.
class NodeBuilder final : public nlohmann::json_sax<nlohmann::json> {
 public:
  // A default-built node is the null value; node_from_json relies on the same for null, discarded
  // and binary values.
  bool null() override { return add(JsonNode{}); }
  bool boolean(bool value) override {
    JsonNode node;
    node.kind = JsonNode::Kind::Bool;
    node.boolean = value;
    return add(std::move(node));
  }
  bool number_integer(number_integer_t value) override {
    JsonNode node;
    if (value >= 0) {
      node.kind = JsonNode::Kind::Unsigned;
      node.unsigned_value = static_cast<std::uint64_t>(value);
    } else {
      node.kind = JsonNode::Kind::Signed;
      node.signed_value = value;
    }
    return add(std::move(node));
  }
  bool number_unsigned(number_unsigned_t value) override {
    JsonNode node;
    node.kind = JsonNode::Kind::Unsigned;
    node.unsigned_value = value;
    return add(std::move(node));
  }
  // Only the parsed double is kept and the number's original text is dropped, so 1.50 and 1.5 give
  // the same node.
  bool number_float(number_float_t value, const string_t&) override {
    JsonNode node;
    node.kind = JsonNode::Kind::Float;
    node.float_value = value;
    return add(std::move(node));
  }
  bool string(string_t& value) override {
    JsonNode node;
    node.kind = JsonNode::Kind::String;
    node.string = std::move(value);
    return add(std::move(node));
  }
  // Returning false ends the parse without setting error_, so parse_json_text falls back to its
  // generic text.
  bool binary(binary_t&) override { return false; }
  bool start_object(std::size_t) override {
    JsonNode node;
    node.kind = JsonNode::Kind::Object;
    return open(std::move(node));
  }
  bool key(string_t& name) override {
    pending_key_ = std::move(name);
    return true;
  }
  bool end_object() override { return close(); }
  bool start_array(std::size_t) override {
    JsonNode node;
    node.kind = JsonNode::Kind::Array;
    return open(std::move(node));
  }
  bool end_array() override { return close(); }
  // Keeps the library's own message for parse_json_text to return; returning false stops the
  // parse.
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& error) override {
    error_ = error.what();
    return false;
  }

  JsonNode take_root() { return std::move(root_); }
  const std::string& error() const { return error_; }

 private:
  // Places a finished value into its parent (or as the root) and returns it.
  JsonNode* place(JsonNode&& node) {
    if (stack_.empty()) {
      root_ = std::move(node);
      return &root_;
    }
    JsonNode& parent = *stack_.back();
    if (parent.kind == JsonNode::Kind::Array) {
      parent.items.push_back(std::move(node));
      return &parent.items.back();
    }
    // Members are appended, not looked up, so {"a":1,"a":2} keeps both pairs in order;
    // node_to_json settles the repeat later.
    parent.members.emplace_back(std::move(pending_key_), std::move(node));
    return &parent.members.back().second;
  }
  bool add(JsonNode&& node) {
    place(std::move(node));
    return true;
  }
  // Children go into the vectors of their parent; the pointers on the stack
  // stay valid because a parent is only appended to while it is on top.
  // A value nested past the limit stops the parse: the tree is released
  // recursively, so it must stay shallow.
  bool open(JsonNode&& node) {
    // The stack holds one pointer per open container, so at most kMaxJsonDepth containers can
    // nest; the next start_object or start_array fails the parse with the depth error.
    if (stack_.size() >= kMaxJsonDepth) {
      error_ = json_too_deep_text();
      return false;
    }
    stack_.push_back(place(std::move(node)));
    return true;
  }
  bool close() {
    stack_.pop_back();
    return true;
  }

  JsonNode root_;
  std::vector<JsonNode*> stack_;
  std::string pending_key_;
  std::string error_;
};

}  // namespace

Result<JsonNode> parse_json_text(std::string_view text) {
  // The library skips a byte-order mark; a store file must not have one.
  if (text.substr(0, 3) == "\xEF\xBB\xBF") return make_error("expected value at line 1 column 1");
  if (json_text_has_nul(text)) return make_error(json_nul_text());
  NodeBuilder builder;
  // The strict flag makes anything after the first value, such as a second value, an error.
  bool ok = nlohmann::json::sax_parse(text, &builder, nlohmann::json::input_format_t::json, true);
  if (!ok) return make_error(builder.error().empty() ? std::string("invalid JSON") : builder.error());
  return builder.take_root();
}

// A library value brings no repeated keys and gets no depth check here; null, discarded and binary
// values all become the null node.
JsonNode node_from_json(const nlohmann::json& value) {
  using T = nlohmann::json::value_t;
  JsonNode node;
  switch (value.type()) {
    case T::null:
    case T::discarded:
    case T::binary:
      break;
    case T::boolean:
      node.kind = JsonNode::Kind::Bool;
      node.boolean = value.get<bool>();
      break;
    case T::number_unsigned:
      node.kind = JsonNode::Kind::Unsigned;
      node.unsigned_value = value.get<std::uint64_t>();
      break;
    case T::number_integer: {
      auto number = value.get<std::int64_t>();
      if (number >= 0) {
        node.kind = JsonNode::Kind::Unsigned;
        node.unsigned_value = static_cast<std::uint64_t>(number);
      } else {
        node.kind = JsonNode::Kind::Signed;
        node.signed_value = number;
      }
      break;
    }
    case T::number_float:
      node.kind = JsonNode::Kind::Float;
      node.float_value = value.get<double>();
      break;
    case T::string:
      node.kind = JsonNode::Kind::String;
      node.string = value.get<std::string>();
      break;
    case T::array:
      node.kind = JsonNode::Kind::Array;
      node.items.reserve(value.size());
      for (const auto& item : value) node.items.push_back(node_from_json(item));
      break;
    case T::object:
      node.kind = JsonNode::Kind::Object;
      // Keys come in the library object's iteration order, which for nlohmann::json's map-based
      // objects is sorted rather than document order.
      for (const auto& [name, item] : value.items()) node.members.emplace_back(name, node_from_json(item));
      break;
  }
  return node;
}

nlohmann::json node_to_json(const JsonNode& node) {
  switch (node.kind) {
    case JsonNode::Kind::Null: return nullptr;
    case JsonNode::Kind::Bool: return node.boolean;
    case JsonNode::Kind::Unsigned: return node.unsigned_value;
    case JsonNode::Kind::Signed: return node.signed_value;
    case JsonNode::Kind::Float: return node.float_value;
    case JsonNode::Kind::String: return node.string;
    case JsonNode::Kind::Array: {
      auto array = nlohmann::json::array();
      for (const auto& item : node.items) array.push_back(node_to_json(item));
      return array;
    }
    case JsonNode::Kind::Object: {
      // Like the library's own parser: a later repeat of a key wins.
      auto object = nlohmann::json::object();
      for (const auto& [name, item] : node.members) object[name] = node_to_json(item);
      return object;
    }
  }
  return nullptr;
}

// Writes a double as error messages show it: non-finite values by name, everything else from its
// shortest round-trip digits, with a digit after any decimal point.
std::string format_float(double value) {
  if (!std::isfinite(value)) return std::isnan(value) ? "NaN" : (value < 0 ? "-inf" : "inf");
  // Shortest round-trip digits, then the layout: positional while the decimal
  // point falls within 16 digits (or 5 zeros after it), scientific otherwise.
  char buffer[64];
  // With no precision given, to_chars gives the shortest digits that read back to the same double,
  // e.g. 100.0 as "1e+02".
  auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific);
  std::string sci(buffer, end);
  std::string out;
  std::size_t pos = 0;
  if (sci[0] == '-') {
    out.push_back('-');
    pos = 1;
  }
  auto e = sci.find('e');
  std::string digits;
  for (std::size_t i = pos; i < e; ++i)
    if (sci[i] != '.') digits.push_back(sci[i]);
  int exponent = std::stoi(sci.substr(e + 1));
  const int length = static_cast<int>(digits.size());
  const int point = exponent + 1;  // digits before the decimal point
  const int k = point - length;    // value = digits * 10^k
  // Zero of either sign is the only value whose digit string is "0"; -0.0 keeps its sign and gives
  // "-0.0".
  if (digits == "0") {
    out += "0.0";
  } else if (k >= 0 && point <= 16) {
    out += digits;
    out.append(static_cast<std::size_t>(k), '0');
    out += ".0";
  } else if (point > 0 && point <= 16) {
    out += digits.substr(0, static_cast<std::size_t>(point));
    out.push_back('.');
    out += digits.substr(static_cast<std::size_t>(point));
  } else if (point > -5 && point <= 0) {
    out += "0.";
    out.append(static_cast<std::size_t>(-point), '0');
    out += digits;
  } else if (length == 1) {
    out += digits;
    out += 'e';
    out += std::to_string(point - 1);
  } else {
    out += digits.substr(0, 1);
    out.push_back('.');
    out += digits.substr(1);
    out += 'e';
    out += std::to_string(point - 1);
  }
  return out;
}

namespace {

// Debug-style quoting of a string inside an error message.
std::string debug_quoted(std::string_view text) {
  std::string out = "\"";
  for (char c : text) {
    auto byte = static_cast<unsigned char>(c);
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\t': out += "\\t"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\0': out += "\\0"; break;
      default:
        if (byte < 0x20 || byte == 0x7f) {
          char buffer[12];
          std::snprintf(buffer, sizeof buffer, "\\u{%x}", static_cast<unsigned>(byte));
          out += buffer;
        } else {
          out.push_back(c);
        }
    }
  }
  out.push_back('"');
  return out;
}

}  // namespace

// Names the kind of value found, scalars with their value in backticks, e.g. "integer `-3`" for a
// Signed node, while containers give only "sequence" or "map".
std::string unexpected_text(const JsonNode& node) {
  switch (node.kind) {
    case JsonNode::Kind::Null: return "null";
    case JsonNode::Kind::Bool: return node.boolean ? "boolean `true`" : "boolean `false`";
    case JsonNode::Kind::Unsigned: return "integer `" + std::to_string(node.unsigned_value) + "`";
    case JsonNode::Kind::Signed: return "integer `" + std::to_string(node.signed_value) + "`";
    case JsonNode::Kind::Float: return "floating point `" + format_float(node.float_value) + "`";
    case JsonNode::Kind::String: return "string " + debug_quoted(node.string);
    case JsonNode::Kind::Array: return "sequence";
    case JsonNode::Kind::Object: return "map";
  }
  return "null";
}

}  // namespace veska
