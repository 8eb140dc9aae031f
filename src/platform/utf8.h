#pragma once
#include <cstddef>
#include <string>
#include <string_view>

namespace veska::platform {

// The length of the well-formed UTF-8 character at the start of `text`, or 0
// when it does not start with one (overlong forms, surrogates and code points
// above U+10FFFF are not well formed).
std::size_t utf8_char_length(std::string_view text);

bool is_valid_utf8(std::string_view text);

// `bytes` with every byte that does not start a well-formed character
// replaced by U+FFFD.
std::string to_valid_utf8(std::string_view bytes);

}  // namespace veska::platform
