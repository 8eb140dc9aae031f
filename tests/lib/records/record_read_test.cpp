// Reading records from command arguments and store text: every error text.
#include <gtest/gtest.h>

#include "lib/records/user_records.h"

namespace veska {
namespace {

// Parses the text first and then reads it as a record from a JSON value, the way command arguments
// are read. It answers "<ok>" on success so every case compares one string.
template <class T>
std::string read_error(std::string_view json_text) {
  auto read = read_record_value<T>(nlohmann::json::parse(json_text));
  return read ? std::string("<ok>") : read.error();
}

template <class T>
std::string text_error(std::string_view text) {
  auto read = read_record_text<T>(text);
  return read ? std::string("<ok>") : read.error();
}

struct ErrorCase {
  const char* what;
  std::string (*read)(std::string_view);
  const char* input;
  const char* expected;
};

// Each expected text names what was found and what the member's type expects. Key names match by
// exact case, so OrgId leaves orgId missing. With nothing given, the first missing field follows
// declaration order.
TEST(RecordRead, ArgumentErrorTexts) {
  // Whole-valued floats stay floats: 40.0 and 4e1 both fail u32 and print as 40.0. 2^64 is past
  // u64, so it reads as a floating value. Records also read from arrays in member order. A short
  // array reports the record's full member count, and a long one reports fewer elements expected.
  // When a value has two bad members, the error names the first in sorted key order, joinCode
  // before orgId.
  const ErrorCase cases[] = {
      {"null for a record", read_error<Org>, "null", "invalid type: null, expected struct Org"},
      {"string for a record", read_error<Org>, R"("acme")", R"(invalid type: string "acme", expected struct Org)"},
      {"missing required", read_error<Org>, "{}", "missing field `orgId`"},
      {"key in another case", read_error<Org>, R"({"OrgId":"a"})", "missing field `orgId`"},
      {"first missing in declaration order", read_error<ProviderAccount>, "{}", "missing field `provider`"},
      {"missing connectedAt", read_error<ProviderAccount>, R"({"provider":"openai","authType":"api-key"})",
       "missing field `connectedAt`"},
      {"null for a boolean", read_error<ContributionSettings>,
       R"({"shareCompute":null,"onlyWhilePluggedIn":true,"onlyWhileIdle":true,"maxGpuPercent":40,"maxStorageBytes":1,"maxMonthlyBandwidthBytes":1,"paused":false})",
       "invalid type: null, expected a boolean"},
      {"number for a text", read_error<Org>, R"({"orgId":5})", "invalid type: integer `5`, expected a string"},
      {"string for u64", read_error<Usage>, R"({"bytesServed":"12"})",
       R"(invalid type: string "12", expected u64)"},
      {"float 40.0 for u32", read_error<ContributionSettings>,
       R"({"shareCompute":true,"onlyWhilePluggedIn":true,"onlyWhileIdle":true,"maxGpuPercent":40.0,"maxStorageBytes":1,"maxMonthlyBandwidthBytes":1,"paused":false})",
       "invalid type: floating point `40.0`, expected u32"},
      {"exponent for u32", read_error<ContributionSettings>, R"([true,true,true,4e1,1,1,false])",
       "invalid type: floating point `40.0`, expected u32"},
      {"u32 overflow", read_error<ContributionSettings>, R"([true,true,true,4294967296,1,1,false])",
       "invalid value: integer `4294967296`, expected u32"},
      {"negative u64", read_error<Usage>, R"({"bytesServed":-1})", "invalid value: integer `-1`, expected u64"},
      {"negative u32", read_error<ContributionSettings>, R"([true,true,true,-5,1,1,false])",
       "invalid value: integer `-5`, expected u32"},
      {"fraction for u64", read_error<Schedule>, R"({"id":"a","prompt":"p","everyMinutes":1.5})",
       "invalid type: floating point `1.5`, expected u64"},
      {"beyond u64 reads as float", read_error<Usage>, R"({"bytesServed":18446744073709551616})",
       "invalid type: floating point `1.8446744073709552e19`, expected u64"},
      {"i64 overflow", read_error<TelegramConfig>, R"({"boundChatId":9223372036854775808})",
       "invalid value: integer `9223372036854775808`, expected i64"},
      {"fraction for i64", read_error<TelegramConfig>, R"({"boundChatId":0.5})",
       "invalid type: floating point `0.5`, expected i64"},
      {"short array", read_error<ContributionSettings>, "[true,true,true,40,1,1]",
       "invalid length 6, expected struct ContributionSettings with 7 elements"},
      {"empty array for Org", read_error<Org>, "[]", "invalid length 0, expected struct Org with 2 elements"},
      {"four-element Schedule", read_error<Schedule>, R"(["a","p",null,5])",
       "invalid length 4, expected struct Schedule with 5 elements"},
      {"long array", read_error<Org>, R"(["a","b","c"])", "invalid length 3, expected fewer elements in array"},
      {"long array of defaults", read_error<Usage>, R"(["2026-01",1,2,3,4])",
       "invalid length 5, expected fewer elements in array"},
      {"object for a list", read_error<std::vector<ProviderAccount>>, "{}",
       "invalid type: map, expected a sequence"},
      {"bad list element", read_error<std::vector<ProviderAccount>>, R"([["p","a",null,null,1],7])",
       "invalid type: integer `7`, expected struct ProviderAccount"},
      {"bad nested agent", read_error<AgentsFile>, R"({"agents":[{"id":"a"}]})", "missing field `name`"},
      {"bad tool name", read_error<AgentsFile>, R"({"agents":[{"id":"a","name":"n","enabledTools":[true]}]})",
       "invalid type: boolean `true`, expected a string"},
      {"null for a default text", read_error<Agent>, R"({"id":"a","name":"n","persona":null})",
       "invalid type: null, expected a string"},
      {"sequence for a boolean", read_error<TelegramConfig>, R"({"enabled":[]})",
       "invalid type: sequence, expected a boolean"},
      {"map for a text", read_error<TelegramConfig>, R"({"botToken":{}})", "invalid type: map, expected a string"},
      {"escapes in the string", read_error<Org>, R"({"orgId":"a\"b\\c\nd"})", "<ok>"},
      {"quoted string with escapes", read_error<Usage>, R"({"bytesServed":"a\"b\\c\nd\te"})",
       R"(invalid type: string "a\"b\\c\nd\te", expected u64)"},
      {"two bad members: first key in sorted order", read_error<Org>, R"({"orgId":1,"joinCode":2})",
       "invalid type: integer `2`, expected a string"},
      {"u64 maximum", read_error<Usage>, R"({"bytesServed":18446744073709551615})", "<ok>"},
      {"u32 maximum", read_error<ContributionSettings>, "[true,true,true,4294967295,0,0,true]", "<ok>"},
      {"unknown members of any type", read_error<Org>, R"({"orgId":"a","x":[1,{"y":null}],"state":1})", "<ok>"},
  };
  // << c.what labels a failing row by its description.
  for (const auto& c : cases) EXPECT_EQ(c.read(c.input), c.expected) << c.what;
}

TEST(RecordRead, StoreTextErrors) {
  // Store text refuses a known field given twice but lets a repeated unknown key pass. With two
  // bad members it reports the first one in text order, orgId, where reading a value reports
  // joinCode.
  const ErrorCase cases[] = {
      {"duplicate field", text_error<AgentsFile>, R"({"agents":[],"agents":[]})", "duplicate field `agents`"},
      {"duplicate unknown key is fine", text_error<Org>, R"({"x":1,"orgId":"a","x":2})", "<ok>"},
      {"members in text order", text_error<Org>, R"({"orgId":1,"joinCode":2})",
       "invalid type: integer `1`, expected a string"},
      {"list store holding an object", text_error<std::vector<Schedule>>, "{}",
       "invalid type: map, expected a sequence"},
      {"trailing line feed and spaces", text_error<Org>, "{\"orgId\":\"a\"}\n  \r\t", "<ok>"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.read(c.input), c.expected) << c.what;

  // Store text must be exactly one JSON value with only JSON whitespace around it, and the empty
  // text fails because it holds no value.
  const char* failing[] = {
      "\xEF\xBB\xBF{\"orgId\":\"a\"}",  // byte-order mark
      "{\"orgId\":\"a\"}x",             // trailing characters
      "{\"orgId\":\"a\"}{}",            // a second value
      "\f{\"orgId\":\"a\"}",            // form feed is not JSON whitespace
      "{\"orgId\":\"a\",}",             // not JSON
      "[\"a\",\"b\",\"c\"]",            // elements to spare
      "{\"orgId\":\"\xff\"}",           // not UTF-8
      "",
  };
  for (const char* text : failing) EXPECT_FALSE(read_record_text<Org>(text)) << text;
}

TEST(RecordRead, DefaultsAndOptionalMembers) {
  auto agent = read_record_value<Agent>(nlohmann::json::parse(R"({"id":"a","name":"n"})"));
  ASSERT_TRUE(agent);
  // Members left out take their defaults: empty text, an absent optional and zero.
  EXPECT_EQ(agent->persona, "");
  EXPECT_FALSE(agent->enabledTools);
  EXPECT_EQ(agent->createdAt, 0u);

  // A two-element array fills id and name in member order.
  auto short_agent = read_record_value<Agent>(nlohmann::json::parse(R"(["a","n"])"));
  ASSERT_TRUE(short_agent);
  EXPECT_EQ(short_agent->name, "n");

  // An empty tool list given explicitly stays present and empty, unlike one that is left out.
  auto empty_tools = read_record_value<Agent>(nlohmann::json::parse(R"({"id":"a","name":"n","enabledTools":[]})"));
  ASSERT_TRUE(empty_tools);
  ASSERT_TRUE(empty_tools->enabledTools);
  EXPECT_TRUE(empty_tools->enabledTools->empty());

  // Both an empty object and an empty array read as all-default AgentsFile and Usage records.
  for (const char* empty : {"{}", "[]"}) {
    auto agents = read_record_value<AgentsFile>(nlohmann::json::parse(empty));
    ASSERT_TRUE(agents) << empty;
    EXPECT_TRUE(agents->agents.empty());
    EXPECT_FALSE(agents->activeId);
    auto usage = read_record_value<Usage>(nlohmann::json::parse(empty));
    ASSERT_TRUE(usage);
    EXPECT_EQ(usage->monthStart, "");
  }

  // In array form, null fills an optional slot, so this schedule repeats every 5 minutes with no
  // fixed time and no last run.
  auto repeating = read_record_value<Schedule>(nlohmann::json::parse(R"(["id","p",null,5,null])"));
  ASSERT_TRUE(repeating);
  EXPECT_FALSE(repeating->atMs);
  EXPECT_EQ(repeating->everyMinutes, 5u);
  EXPECT_FALSE(repeating->lastRunMs);

  auto org = read_record_value<Org>(nlohmann::json::parse(R"(["o1"])"));
  ASSERT_TRUE(org);
  EXPECT_EQ(org->orgId, "o1");
  EXPECT_EQ(org->joinCode, "");

  // An explicit null boundChatId reads as absent. Writing omits it and adds enabled with its
  // default, false.
  auto telegram = read_record_text<TelegramConfig>(R"({"botToken":"t","boundChatId":null})");
  ASSERT_TRUE(telegram);
  EXPECT_FALSE(telegram->boundChatId);
  EXPECT_EQ(write_record_compact(*telegram), R"({"botToken":"t","enabled":false})");

  // The lowest i64 value is accepted, unlike 9223372036854775808 in the argument cases, which is
  // one past the highest.
  auto negative_chat = read_record_text<TelegramConfig>(R"({"boundChatId":-9223372036854775808})");
  ASSERT_TRUE(negative_chat);
  EXPECT_EQ(negative_chat->boundChatId, INT64_MIN);

  auto settings = read_record_value<ContributionSettings>(
      nlohmann::json::parse("[false,true,false,4294967295,21474836480,53687091200,true]"));
  ASSERT_TRUE(settings);
  EXPECT_FALSE(settings->shareCompute);
  EXPECT_EQ(settings->maxGpuPercent, 4294967295u);
  EXPECT_TRUE(settings->paused);
}

TEST(RecordRead, FloatTexts) {
  // Whole values keep a trailing .0 up to 1e15, and 1e16 switches to exponent form. Small values
  // such as 1e-7 use an exponent without .0, while 0.0001 is written in full.
  const std::pair<double, const char*> cases[] = {
      {40.0, "40.0"},   {1.5, "1.5"},          {-0.25, "-0.25"},   {0.0001, "0.0001"}, {1e-7, "1e-7"},
      {1.5e-7, "1.5e-7"}, {1e15, "1000000000000000.0"}, {1e16, "1e16"}, {1.25e20, "1.25e20"}, {0.0, "0.0"},
  };
  for (auto [value, text] : cases) EXPECT_EQ(format_float(value), text) << value;
}

}  // namespace
}  // namespace veska
