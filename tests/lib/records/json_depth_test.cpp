// The nesting limit of every JSON reader: store text, command arguments and
// protocol lines.
#include "lib/records/json_depth.h"

#include <gtest/gtest.h>

#include <fstream>

#include "lib/records/json_text.h"
#include "lib/records/user_records.h"
#include "lib/stores/stores.h"
#include "support/fake_app.h"

namespace veska {
namespace {

// Wraps the inner text in depth pairs of brackets, so nested(2, "x") is "[[x]]", which is two
// levels deep.
std::string nested(std::size_t depth, std::string_view inner = "") {
  return std::string(depth, '[') + std::string(inner) + std::string(depth, ']');
}

// Built without recursion, so the test itself survives the depth.
nlohmann::json nested_value(std::size_t depth) {
  nlohmann::json value = nlohmann::json::array();
  for (std::size_t i = 1; i < depth; ++i) {
    nlohmann::json outer = nlohmann::json::array();
    outer.push_back(std::move(value));
    value = std::move(outer);
  }
  return value;
}

TEST(JsonDepth, TextAndValueLimits) {
  struct Case {
    const char* what;
    std::string text;
    bool too_deep;
  };
  // The limit is 512 levels, and arrays and objects count alike. 300 arrays, one object and 211
  // arrays make 512, which passes, while 212 inner arrays make 513. Brackets inside strings, even
  // after an escaped quote, do not count. Depth follows the deepest path rather than summing
  // siblings, so two 400-deep arrays side by side sit at 401.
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
    // json_text_too_deep judges the raw text. parse_json_value refuses too-deep text with a fixed
    // error, and any value it does return must also pass json_value_too_deep.
    EXPECT_EQ(json_text_too_deep(c.text), c.too_deep) << c.what;
    auto parsed = parse_json_value(c.text);
    if (c.too_deep) {
      ASSERT_FALSE(parsed) << c.what;
      EXPECT_EQ(parsed.error(), "JSON nested deeper than 512 levels") << c.what;
    } else if (parsed) {
      EXPECT_FALSE(json_value_too_deep(*parsed)) << c.what;
    }
  }
  EXPECT_FALSE(json_value_too_deep(nested_value(512)));
  EXPECT_TRUE(json_value_too_deep(nested_value(513)));
  // A value far past the limit must be judged too deep as well, not only one just past it.
  EXPECT_TRUE(json_value_too_deep(nested_value(100000)));
  EXPECT_FALSE(json_value_too_deep(nlohmann::json(5)));
  EXPECT_FALSE(parse_json_value("[1,"));
}

TEST(JsonDepth, StoreTextPastTheLimitIsABadFile) {
  // The record's own object is one level, so 511 arrays under its x member make 512, which is
  // allowed, while 100000 is refused.
  auto deep = read_record_text<Org>("{\"orgId\":\"o\",\"x\":" + nested(100000) + "}");
  ASSERT_FALSE(deep);
  EXPECT_EQ(deep.error(), "JSON nested deeper than 512 levels");
  EXPECT_TRUE(read_record_text<Org>("{\"orgId\":\"o\",\"x\":" + nested(511) + "}"));

  testing::FakeApp app;
  const std::string text =
      R"({"shareCompute":false,"onlyWhilePluggedIn":true,"onlyWhileIdle":true,"maxGpuPercent":7,)"
      R"("maxStorageBytes":1,"maxMonthlyBandwidthBytes":1,"paused":false,"x":)" +
      nested(200000) + "}";
  std::ofstream(app.data_dir() / "settings.json") << text;
  // The settings file does not load because it is too deep, so load_settings gives defaults:
  // maxGpuPercent reads 40 instead of the file's 7.
  EXPECT_EQ(load_settings(app.data_dir()).maxGpuPercent, 40u);  // the defaults
}

TEST(JsonDepth, CommandArgumentsPastTheLimitAreRefused) {
  testing::FakeApp app;
  // Arguments nested past the limit are refused before the command acts, so no org.json is
  // written.
  auto reply = testing::call_command(app.handle(), "org_set", R"({"org":{"orgId":"o1","x":)" + nested(20000) + "}}");
  EXPECT_FALSE(reply.ok);
  EXPECT_EQ(reply.json, json_string("the arguments of command `org_set` are JSON nested deeper than 512 levels"));
  EXPECT_FALSE(std::filesystem::exists(app.data_dir() / "org.json"));
}

}  // namespace
}  // namespace veska
