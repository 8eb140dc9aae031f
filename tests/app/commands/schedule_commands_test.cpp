// schedules_list, schedules_add, schedules_remove and schedules_record_run
// through the dispatcher.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "lib/schedules.h"
#include "support/fake_app.h"
#include "support/files.h"

using namespace veska;
using veska::testing::FakeApp;
using veska::testing::read_text;

namespace {

// Lists an empty set, adds one schedule as an object and one as a positional array, then removes
// one by id and lists again.
TEST(ScheduleCommands, AddListRemoveThroughTheDispatcher) {
  FakeApp app;
  auto reply = veska::testing::call_command(app.handle(), "schedules_list");
  EXPECT_TRUE(reply.ok);
  EXPECT_EQ(reply.json, "[]");
  reply = veska::testing::call_command(app.handle(), "schedules_add",
                                       R"({"schedule":{"id":"a","prompt":"p","everyMinutes":5,"lastRunMs":7}})");
  EXPECT_TRUE(reply.ok);
  EXPECT_EQ(reply.json, "null");
  // The array form is id, prompt, atMs, everyMinutes and lastRunMs, with all five required, in the
  // same layout as the Schedule values below.
  reply = veska::testing::call_command(app.handle(), "schedules_add", R"({"schedule":["b","q",1,null,null]})");
  EXPECT_TRUE(reply.ok) << reply.json;
  reply = veska::testing::call_command(app.handle(), "schedules_list");
  // Absent fields are left out of the listed objects, and schedules keep the order they were added
  // in.
  EXPECT_EQ(reply.json, R"([{"id":"a","prompt":"p","everyMinutes":5,"lastRunMs":7},{"id":"b","prompt":"q","atMs":1}])");
  reply = veska::testing::call_command(app.handle(), "schedules_remove", R"({"id":"a"})");
  EXPECT_TRUE(reply.ok);
  EXPECT_EQ(veska::testing::call_command(app.handle(), "schedules_list").json, R"([{"id":"b","prompt":"q","atMs":1}])");
}

// Adds a repeating schedule, a one-shot, a second repeating one sharing the id r and one with
// neither time, then records runs and checks the list after each.
TEST(ScheduleCommands, ARecordedRunMovesOnlyARepeatingSchedulesLastRunForward) {
  FakeApp app;
  for (Schedule schedule : std::vector<Schedule>{{"r", "repeating", std::nullopt, 5, 100},
                                                 {"o", "one-shot", 1, std::nullopt, std::nullopt},
                                                 {"r", "same id", std::nullopt, 5, std::nullopt},
                                                 {"i", "inert", std::nullopt, std::nullopt, std::nullopt}}) {
    // Added straight through the library, so only schedules_record_run and schedules_list go
    // through the dispatcher.
    ASSERT_TRUE(add_schedule(app.data_dir(), schedule).ok());
  }
  // After the first call, both schedules with id r have lastRunMs 200, including the one that had
  // none; no later call changes the list.
  const std::string recorded =
      R"([{"id":"r","prompt":"repeating","everyMinutes":5,"lastRunMs":200},{"id":"o","prompt":"one-shot","atMs":1},)"
      R"({"id":"r","prompt":"same id","everyMinutes":5,"lastRunMs":200},{"id":"i","prompt":"inert"}])";
  const char* calls[] = {
      R"({"id":"r","lastRunMs":200})",
      // An older run (a page slow to say so) does not move it back.
      R"({"id":"r","lastRunMs":150})",
      // Only repeating schedules have runs to record.
      R"({"id":"o","lastRunMs":300})",
      R"({"id":"i","lastRunMs":300})",
      R"({"id":"unknown","lastRunMs":300})",
  };
  // Every record call replies null, even for an unknown id or a schedule that is not repeating.
  for (const char* args : calls) {
    auto reply = veska::testing::call_command(app.handle(), "schedules_record_run", args);
    EXPECT_TRUE(reply.ok) << args << ": " << reply.json;
    EXPECT_EQ(reply.json, "null") << args;
    EXPECT_EQ(veska::testing::call_command(app.handle(), "schedules_list").json, recorded) << args;
  }
}

// Each bad argument set must fail with its exact message, naming the first bad or missing
// parameter, and the schedules file must stay the same.
TEST(ScheduleCommands, BadArgumentsLeaveTheFileAlone) {
  FakeApp app;
  ASSERT_TRUE(add_schedule(app.data_dir(), {"keep", "p", std::nullopt, 1, std::nullopt}).ok());
  const std::string before = read_text(app.data_dir() / "schedules.json");
  struct Case {
    const char* command;
    const char* args;
    const char* error;
  };
  // An array of four elements, a fractional period, no schedule, a numeric id, a missing or
  // negative lastRunMs, and no id.
  const std::vector<Case> cases = {
      {"schedules_add", R"({"schedule":["b","q",1,null]})",
       "invalid args `schedule` for command `schedules_add`: invalid length 4, expected struct Schedule with 5 "
       "elements"},
      {"schedules_add", R"({"schedule":{"id":"b","prompt":"q","everyMinutes":1.5}})",
       "invalid args `schedule` for command `schedules_add`: invalid type: floating point `1.5`, expected u64"},
      {"schedules_add", "{}",
       "invalid args `schedule` for command `schedules_add`: command schedules_add missing required key schedule"},
      {"schedules_remove", R"({"id":5})",
       "invalid args `id` for command `schedules_remove`: invalid type: integer `5`, expected a string"},
      {"schedules_record_run", R"({"id":"keep"})",
       "invalid args `lastRunMs` for command `schedules_record_run`: command schedules_record_run missing required "
       "key lastRunMs"},
      {"schedules_record_run", R"({"id":"keep","lastRunMs":-1})",
       "invalid args `lastRunMs` for command `schedules_record_run`: invalid value: integer `-1`, expected u64"},
      {"schedules_record_run", R"({"lastRunMs":5})",
       "invalid args `id` for command `schedules_record_run`: command schedules_record_run missing required key id"},
  };
  for (const auto& c : cases) {
    auto reply = veska::testing::call_command(app.handle(), c.command, c.args);
    EXPECT_FALSE(reply.ok) << c.args;
    EXPECT_EQ(reply.json, nlohmann::json(c.error).dump()) << c.args;
  }
  // Compared against the text read before any call, so a rewrite with the same content would also
  // pass.
  EXPECT_EQ(read_text(app.data_dir() / "schedules.json"), before);
}

}  // namespace
