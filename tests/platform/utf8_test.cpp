/*
 * Checks UTF-8 validation and repair. Truncated and overlong sequences, encoded surrogates, values
 * above U+10FFFF and the byte 0xFF are invalid, while the empty string is valid. to_valid_utf8
 * keeps valid text byte for byte and puts U+FFFD in place of bad bytes.
 */
#include "platform/utf8.h"

#include <gtest/gtest.h>

#include <utility>

namespace veska::platform {
namespace {

TEST(Utf8, Validation) {
  const std::pair<const char*, bool> cases[] = {
      {"plain", true},          {"\u00e9\u4e2d\U0001F600", true}, {"\xff", false},       {"\xc3", false},
      {"\xc0\xaf", false},      {"\xed\xa0\x80", false},          {"\xf4\x90\x80\x80", false}, {"", true},
  };
  for (auto [text, valid] : cases) EXPECT_EQ(is_valid_utf8(text), valid) << text;
}

TEST(Utf8, ValidTextIsKeptAndInvalidReplaced) {
  EXPECT_EQ(to_valid_utf8("caf\xC3\xA9"), "caf\xC3\xA9");
  // A two-byte lead with nothing after it becomes one replacement character, and the "a" before it
  // is kept.
  EXPECT_EQ(to_valid_utf8("a\xC3"), "a\xEF\xBF\xBD");
  // Each of the three bytes is replaced separately, not the sequence as one.
  EXPECT_EQ(to_valid_utf8("\xED\xA0\x80"), "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD");  // a lone surrogate
  EXPECT_EQ(to_valid_utf8("\xF0\x9F\x98\x80"), "\xF0\x9F\x98\x80");
}

}  // namespace
}  // namespace veska::platform
