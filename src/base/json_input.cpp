/*
 * Checks outside JSON before parsing: a NUL scan, then a bracket-depth scan that skips string
 * contents, and only then the parser, whose exceptions become error results. json_value_too_deep
 * checks values already parsed, using an explicit stack instead of recursion.
 */
#include "base/json_input.h"

#include <utility>
#include <vector>

namespace veska {

std::string json_too_deep_text() {
  return "JSON nested deeper than " + std::to_string(kMaxJsonDepth) + " levels";
}

std::string json_nul_text() { return "JSON text holds a NUL byte"; }

bool json_text_too_deep(std::string_view text) {
  std::size_t depth = 0;
  bool in_string = false;
  bool escaped = false;
  for (char c : text) {
    if (in_string) {
      // Inside a string a backslash escapes the next character, so an escaped quote keeps the
      // string open and its brackets go uncounted.
      if (escaped) {
        escaped = false;
      } else if (c == '\\') {
        escaped = true;
      } else if (c == '"') {
        in_string = false;
      }
      continue;
    }
    switch (c) {
      case '"': in_string = true; break;
      case '[':
      case '{':
        // Depth counts opens from zero: 512 nested opens pass, and the 513th returns true.
        if (++depth > kMaxJsonDepth) return true;
        break;
      case ']':
      case '}':
        // A stray closing bracket never takes the unsigned depth below zero; malformed text is
        // left to the parser.
        if (depth > 0) --depth;
        break;
      default: break;
    }
  }
  return false;
}

bool json_value_too_deep(const nlohmann::json& value) {
  // Each entry is a container and its own depth (the top level counts as 1).
  std::vector<std::pair<const nlohmann::json*, std::size_t>> pending;
  if (value.is_structured()) pending.emplace_back(&value, 1);
  while (!pending.empty()) {
    auto [container, depth] = pending.back();
    pending.pop_back();
    // The top container is depth 1, so a value nested 513 deep is refused here.
    if (depth > kMaxJsonDepth) return true;
    for (const auto& item : *container)
      if (item.is_structured()) pending.emplace_back(&item, depth + 1);
  }
  return false;
}

bool json_text_has_nul(std::string_view text) { return text.find('\0') != std::string_view::npos; }

bool is_json_text(std::string_view text) { return !json_text_has_nul(text) && nlohmann::json::accept(text); }

Result<nlohmann::json> parse_json_value(std::string_view text) {
  if (json_text_has_nul(text)) return make_error(json_nul_text());
  if (json_text_too_deep(text)) return make_error(json_too_deep_text());
  try {
    return nlohmann::json::parse(text);
  } catch (const nlohmann::json::exception& error) {
    return make_error(error.what());
  }
}

}  // namespace veska
