/*
 * Builds JSON text by appending to one string. append_json_string escapes strings, and JsonWriter
 * tracks the nesting depth, whether the open container is still empty and whether a key was just
 * written, so each value call adds only the comma and indentation it needs. Callers must pair
 * every begin with its end and call key before each object member's value. json_value walks an
 * nlohmann::json tree through these same calls.
 */
#include "lib/records/json_text.h"

#include <cmath>
#include <cstdio>

#include "lib/records/json_node.h"

namespace veska {

void append_json_string(std::string& out, std::string_view text) {
  out.push_back('"');
  for (char c : text) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\t': out += "\\t"; break;
      case '\n': out += "\\n"; break;
      case '\f': out += "\\f"; break;
      case '\r': out += "\\r"; break;
      default:
        if (static_cast<unsigned char>(c) < 0x20) {
          char buffer[8];
          std::snprintf(buffer, sizeof buffer, "\\u%04x", static_cast<unsigned>(static_cast<unsigned char>(c)));
          out += buffer;
        } else {
          out.push_back(c);
        }
    }
  }
  out.push_back('"');
}

std::string json_string(std::string_view text) {
  std::string out;
  append_json_string(out, text);
  return out;
}

void JsonWriter::newline_indent() {
  if (layout_ != JsonLayout::Pretty) return;
  out_.push_back('\n');
  out_.append(static_cast<std::size_t>(depth_) * 2, ' ');
}

void JsonWriter::before_value() {
  // A value right after key() follows the colon directly, so it gets neither a comma nor a line
  // break.
  if (after_key_) {
    after_key_ = false;
    return;
  }
  // Depth 0 means the top-level value, which has nothing before it.
  if (depth_ > 0) {
    if (!container_empty_) out_.push_back(',');
    newline_indent();
  }
  container_empty_ = false;
}

void JsonWriter::key(std::string_view name) {
  if (!container_empty_) out_.push_back(',');
  newline_indent();
  append_json_string(out_, name);
  out_ += layout_ == JsonLayout::Pretty ? ": " : ":";
  container_empty_ = false;
  after_key_ = true;
}

void JsonWriter::open(char bracket) {
  before_value();
  out_.push_back(bracket);
  ++depth_;
  container_empty_ = true;
}

void JsonWriter::close(char bracket) {
  // Depth drops first so the closing bracket sits at the outer level; an empty container closes on
  // its own line, giving "[]" or "{}" even in pretty layout.
  --depth_;
  if (!container_empty_) newline_indent();
  out_.push_back(bracket);
  // Marks the parent as non-empty so the next sibling gets its comma.
  container_empty_ = false;
}

void JsonWriter::null_value() {
  before_value();
  out_ += "null";
}

void JsonWriter::bool_value(bool value) {
  before_value();
  out_ += value ? "true" : "false";
}

void JsonWriter::unsigned_value(unsigned long long value) {
  before_value();
  out_ += std::to_string(value);
}

void JsonWriter::signed_value(long long value) {
  before_value();
  out_ += std::to_string(value);
}

void JsonWriter::string_value(std::string_view value) {
  before_value();
  append_json_string(out_, value);
}

void JsonWriter::json_value(const nlohmann::json& value) {
  using T = nlohmann::json::value_t;
  switch (value.type()) {
    case T::null:
    case T::discarded:
      null_value();
      break;
    case T::boolean:
      bool_value(value.get<bool>());
      break;
    case T::number_unsigned:
      unsigned_value(value.get<std::uint64_t>());
      break;
    case T::number_integer:
      signed_value(value.get<std::int64_t>());
      break;
    case T::number_float:
      before_value();
      // JSON has no text for NaN or the infinities.
      out_ += std::isfinite(value.get<double>()) ? format_float(value.get<double>()) : "null";
      break;
    case T::string:
      string_value(value.get_ref<const std::string&>());
      break;
    case T::array:
    // A binary value is not an array, so it comes out as an empty "[]".
    case T::binary:
      begin_array();
      if (value.is_array())
        for (const auto& item : value) json_value(item);
      end_array();
      break;
    case T::object:
      // nlohmann::json keeps its members in a std::map: ascending byte order.
      begin_object();
      for (const auto& [name, item] : value.items()) {
        key(name);
        json_value(item);
      }
      end_object();
      break;
  }
}

std::string write_json(const nlohmann::json& value, JsonLayout layout) {
  JsonWriter writer(layout);
  writer.json_value(value);
  return writer.take();
}

}  // namespace veska
