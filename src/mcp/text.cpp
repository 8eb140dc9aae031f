/*
 * Trims Unicode white space from both ends of a view by stripping every matching UTF-8 sequence
 * from the table, returning a narrower view of the same text without copying.
 */
#include "mcp/text.h"

#include <cstdint>

namespace veska::mcp {

namespace {

// Every code point with the Unicode White_Space property, as UTF-8.
constexpr std::string_view kSpaces[] = {
    " ",            "\t",           "\n",           "\v",           "\f",           "\r",
    "\xC2\x85",     "\xC2\xA0",     "\xE1\x9A\x80", "\xE2\x80\x80", "\xE2\x80\x81", "\xE2\x80\x82",
    "\xE2\x80\x83", "\xE2\x80\x84", "\xE2\x80\x85", "\xE2\x80\x86", "\xE2\x80\x87", "\xE2\x80\x88",
    "\xE2\x80\x89", "\xE2\x80\x8A", "\xE2\x80\xA8", "\xE2\x80\xA9", "\xE2\x80\xAF", "\xE2\x81\x9F",
    "\xE3\x80\x80"};

}  // namespace

std::string_view trim_unicode_space(std::string_view text) {
  bool trimmed = true;
  // Repeats until a full pass removes nothing: in "\n \t" the first pass strips the tab and
  // newline only after the space entry was checked, so a second pass strips the space.
  while (trimmed && !text.empty()) {
    trimmed = false;
    for (auto space : kSpaces) {
      if (text.starts_with(space)) {
        text.remove_prefix(space.size());
        trimmed = true;
      }
      if (text.ends_with(space)) {
        text.remove_suffix(space.size());
        trimmed = true;
      }
    }
  }
  return text;
}

}  // namespace veska::mcp
