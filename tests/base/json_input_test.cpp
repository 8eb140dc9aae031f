// The limits every JSON reader shares: nesting depth and the whole text as input.
#include "base/json_input.h"

#include <gtest/gtest.h>

namespace veska {
namespace {

// Wraps inner in depth pairs of brackets, so nested(2, "x") gives "[[x]]". Only brackets are
// added, so the result's depth is depth plus inner's own depth.
std::string nested(std::size_t depth, std::string_view inner = "") {
  return std::string(depth, '[') + std::string(inner) + std::string(depth, ']');
}

// Built without recursion, so the test itself survives the depth.
nlohmann::json nested_value(std::size_t depth) {
  // Starts from one empty array and wraps it depth - 1 times. So nested_value(3) is [[[]]], three
  // levels deep, and depths 0 and 1 both give a single level.
  nlohmann::json value = nlohmann::json::array();
  for (std::size_t i = 1; i < depth; ++i) {
    nlohmann::json outer = nlohmann::json::array();
    outer.push_back(std::move(value));
    value = std::move(outer);
  }
  return value;
}

TEST(JsonInput, TextAndValueLimits) {
  struct Case {
    const char* what;
    std::string text;
    bool too_deep;
  };
  // Objects and arrays count alike. "mixed" is 300 arrays, one object and 211 arrays, which is 512
  // levels; with 212 arrays it reaches 513. Brackets inside strings, including after an escaped
  // quote, add nothing. Siblings only reach the depth of the deeper one, 401 here.
  const Case cases[] = {
      {"at the limit", nested(512), false},
      {"one past", nested(513), true},
      {"objects count too", std::string(600, '{'), true},
      {"mixed", nested(300, "{\"a\":" + nested(211) + "}"), false},
      {"mixed past", nested(300, "{\"a\":" + nested(212) + "}"), true},
      {"brackets in strings", nested(10, "\"" + std::string(1000, '[') + "\""), false},
      {"escaped quote keeps the string open", "[\"\\\"" + std::string(1000, '[') + "\"]", false},
      {"siblings do not add up", "[" + nested(400) + "," + nested(400) + "]", false},
      {"scalars", "\"x\"", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(json_text_too_deep(c.text), c.too_deep) << c.what;
    auto parsed = parse_json_value(c.text);
    // A text found too deep must be refused by the parser with the depth message. Texts such as
    // 600 bare braces do not parse at all, so the value check runs only on texts that did parse.
    if (c.too_deep) {
      ASSERT_FALSE(parsed) << c.what;
      EXPECT_EQ(parsed.error(), "JSON nested deeper than 512 levels") << c.what;
    } else if (parsed) {
      EXPECT_FALSE(json_value_too_deep(*parsed)) << c.what;
    }
  }
  EXPECT_FALSE(json_value_too_deep(nested_value(512)));
  EXPECT_TRUE(json_value_too_deep(nested_value(513)));
  // A depth far past the limit must still get an answer rather than exhaust the stack.
  EXPECT_TRUE(json_value_too_deep(nested_value(100000)));
  EXPECT_FALSE(json_value_too_deep(nlohmann::json(5)));
  // A shallow but unfinished text is refused all the same.
  EXPECT_FALSE(parse_json_value("[1,"));
}

TEST(JsonInput, TheWholeTextIsTheInputNulBytesIncluded) {
  // The parser takes a NUL for the end of the text; every reader must not.
  const std::string after_value = std::string("{\"a\":1}\0garbage}}}", 18);
  const std::string in_string = std::string("[\"a\0b\"]", 7);
  for (const std::string& text : {after_value, in_string, std::string("\0", 1)}) {
    auto parsed = parse_json_value(text);
    ASSERT_FALSE(parsed) << text;
    EXPECT_EQ(parsed.error(), "JSON text holds a NUL byte");
    EXPECT_FALSE(is_json_text(text)) << text;
  }
  // Brackets past a NUL count like any others.
  EXPECT_TRUE(json_text_too_deep(std::string("[]\0", 3) + nested(600)));
  EXPECT_TRUE(parse_json_value(" {\"a\":[1]} \n"));
  EXPECT_TRUE(is_json_text(" {\"a\":[1]} \n"));
}

}  // namespace
}  // namespace veska
