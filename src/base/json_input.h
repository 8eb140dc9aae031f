#pragma once
// Reading JSON text that comes from outside: files, peers, the page.
//
// The whole text is the input. The parser takes a NUL byte for the end of
// the text and would accept whatever follows it, so every reader refuses text
// holding one (JSON can never contain a raw NUL).
//
// Nesting is bounded: copying, printing, comparing and releasing a parsed
// value recurse once per level, so a value nested tens of thousands deep
// would exhaust the stack; every reader refuses it up front with an error
// text instead.
#include <cstddef>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/result.h"

namespace veska {

// Far deeper than any record, argument or protocol message of the application.
inline constexpr std::size_t kMaxJsonDepth = 512;

// "JSON nested deeper than 512 levels"
std::string json_too_deep_text();

// "JSON text holds a NUL byte"
std::string json_nul_text();

// Whether the arrays and objects of `text` nest deeper than the limit. Looks
// only at brackets outside strings, over the whole text, so it is cheap and
// never recurses; text that is not JSON at all is left for the parser to refuse.
bool json_text_too_deep(std::string_view text);

// Whether a parsed value nests deeper than the limit; walks without recursing.
bool json_value_too_deep(const nlohmann::json& value);

// Whether `text` holds a NUL byte anywhere.
bool json_text_has_nul(std::string_view text);

// Whether the whole of `text` is one JSON value (white space around it allowed).
bool is_json_text(std::string_view text);

// The value of `text` (one JSON value, white space around it allowed), or the
// parser's error text, the NUL text or the too-deep text.
Result<nlohmann::json> parse_json_value(std::string_view text);

}  // namespace veska
