/*
 * Checks and repairs UTF-8 text one character at a time. utf8_char_length reads the lead byte and
 * its continuation bytes, and returns 0 for any ill-formed form. The other two functions walk a
 * buffer by the lengths it returns: is_valid_utf8 stops at the first 0, and to_valid_utf8
 * substitutes there.
 */
#include "platform/utf8.h"

#include <cstdint>

namespace veska::platform {

std::size_t utf8_char_length(std::string_view text) {
  if (text.empty()) return 0;
  auto byte = static_cast<unsigned char>(text[0]);
  if (byte < 0x80) return 1;
  std::size_t length;
  std::uint32_t code;
  if ((byte & 0xE0) == 0xC0) {
    length = 2;
    code = byte & 0x1F;
  } else if ((byte & 0xF0) == 0xE0) {
    length = 3;
    code = byte & 0x0F;
  } else if ((byte & 0xF8) == 0xF0) {
    length = 4;
    code = byte & 0x07;
  } else {
    return 0;
  }
  if (length > text.size()) return 0;
  for (std::size_t k = 1; k < length; ++k) {
    auto next = static_cast<unsigned char>(text[k]);
    if ((next & 0xC0) != 0x80) return 0;
    code = (code << 6) | (next & 0x3F);
  }
  // Smallest code point each length may hold, so an overlong form is rejected: C0 80 decodes to 0,
  // which is under 0x80, so it gives 0.
  static constexpr std::uint32_t kMinimum[] = {0, 0, 0x80, 0x800, 0x10000};
  if (code < kMinimum[length] || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return 0;
  return length;
}

bool is_valid_utf8(std::string_view text) {
  for (std::size_t i = 0; i < text.size();) {
    const std::size_t length = utf8_char_length(text.substr(i));
    if (length == 0) return false;
    i += length;
  }
  return true;
}

std::string to_valid_utf8(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (std::size_t i = 0; i < bytes.size();) {
    std::size_t length = utf8_char_length(bytes.substr(i));
    if (length == 0) {
      out += "\xEF\xBF\xBD";
      // Only one byte is skipped, so with E2 41 the A after the bad lead byte is still kept.
      ++i;
    } else {
      out.append(bytes.substr(i, length));
      i += length;
    }
  }
  return out;
}

}  // namespace veska::platform
