// The JSON limits as records read them: store text and command arguments.
#include <gtest/gtest.h>

#include <fstream>

#include "lib/records/json_text.h"
#include "lib/records/user_records.h"
#include "lib/stores/stores.h"
#include "support/fake_app.h"

namespace veska {
namespace {

// Wraps the inner text in depth opening and depth closing brackets.
std::string nested(std::size_t depth, std::string_view inner = "") {
  return std::string(depth, '[') + std::string(inner) + std::string(depth, ']');
}

TEST(RecordLimits, StoreTextPastTheLimitIsABadFile) {
  auto deep = read_record_text<Org>("{\"orgId\":\"o\",\"x\":" + nested(100000) + "}");
  ASSERT_FALSE(deep);
  EXPECT_EQ(deep.error(), "JSON nested deeper than 512 levels");
  // 511 arrays inside the record object total 512 levels, the highest depth allowed.
  EXPECT_TRUE(read_record_text<Org>("{\"orgId\":\"o\",\"x\":" + nested(511) + "}"));

  testing::FakeApp app;
  const std::string text =
      R"({"shareCompute":false,"onlyWhilePluggedIn":true,"onlyWhileIdle":true,"maxGpuPercent":7,)"
      R"("maxStorageBytes":1,"maxMonthlyBandwidthBytes":1,"paused":false,"x":)" +
      nested(200000) + "}";
  std::ofstream(app.data_dir() / "settings.json") << text;
  // Reading the default 40 rather than the file's 7 shows that the whole too-deep settings file
  // was rejected.
  EXPECT_EQ(load_settings(app.data_dir()).maxGpuPercent, 40u);  // the defaults
}

TEST(RecordLimits, CommandArgumentsPastTheLimitAreRefused) {
  testing::FakeApp app;
  // The refusal comes before anything is stored, so org.json never appears.
  auto reply = testing::call_command(app.handle(), "org_set", R"({"org":{"orgId":"o1","x":)" + nested(20000) + "}}");
  EXPECT_FALSE(reply.ok);
  EXPECT_EQ(reply.json, json_string("the arguments of command `org_set` are JSON nested deeper than 512 levels"));
  EXPECT_FALSE(std::filesystem::exists(app.data_dir() / "org.json"));
}

TEST(RecordLimits, StoreTextWithANulByteIsABadFile) {
  // The explicit lengths keep the NUL inside each string. At 24 characters the NUL sits right
  // after a complete record followed by extra text, and at 14 it sits inside the orgId value. Both
  // give the same error.
  for (const std::string& text : {std::string("{\"orgId\":\"o\"}\0garbage}}}", 24),
                                  std::string("{\"orgId\":\"o\0\"}", 14)}) {
    auto read = read_record_text<Org>(text);
    ASSERT_FALSE(read) << text;
    EXPECT_EQ(read.error(), "JSON text holds a NUL byte");
  }
}

}  // namespace
}  // namespace veska
