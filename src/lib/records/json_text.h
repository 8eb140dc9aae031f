#pragma once
// JSON output with the host's exact layout: compact for results and events,
// pretty (two-space indent, no final line break) for store files.
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace veska {

enum class JsonLayout { Compact, Pretty };

// Appends `text` as a JSON string: \" \\ \b \t \n \f \r, other control
// characters as \u00xx, everything else (non-ASCII included) unchanged.
void append_json_string(std::string& out, std::string_view text);
std::string json_string(std::string_view text);

// Builds JSON text piece by piece; keeps track of commas and indentation.
class JsonWriter {
 public:
  explicit JsonWriter(JsonLayout layout) : layout_(layout) {}

  void begin_object() { open('{'); }
  void end_object() { close('}'); }
  void begin_array() { open('['); }
  void end_array() { close(']'); }
  // Starts a member of the current object; its value follows.
  void key(std::string_view name);

  void null_value();
  void bool_value(bool value);
  void unsigned_value(unsigned long long value);
  void signed_value(long long value);
  void string_value(std::string_view value);
  // A value built at run time: object keys in ascending order at every level.
  void json_value(const nlohmann::json& value);

  const std::string& text() const { return out_; }
  std::string take() { return std::move(out_); }

 private:
  void open(char bracket);
  void close(char bracket);
  void before_value();
  void newline_indent();

  JsonLayout layout_;
  std::string out_;
  int depth_ = 0;
  bool container_empty_ = true;
  bool after_key_ = false;
};

// A JSON value built at run time, keys in ascending order.
std::string write_json(const nlohmann::json& value, JsonLayout layout = JsonLayout::Compact);

}  // namespace veska
