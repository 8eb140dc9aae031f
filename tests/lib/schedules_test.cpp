#include "lib/schedules.h"

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <iterator>
#include <thread>

#include "app/background_tasks.h"
#include "lib/records/record.h"
#include "lib/records/user_records.h"
#include "support/fake_app.h"

using namespace veska;
using veska::testing::FakeApp;

namespace {

class FakeClock final : public platform::Clock {
 public:
  explicit FakeClock(std::int64_t now) : now_(now) {}
  std::int64_t now_ms() const override { return now_; }
  void sleep_for(std::chrono::milliseconds duration) override {
    sleeps.push_back(duration);
    now_ += duration.count();
  }
  std::int64_t now_;
  std::vector<std::chrono::milliseconds> sleeps;
};

std::string read_all(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

constexpr std::int64_t kStart = 1'700'000'000'000;

// Records saves and announcements in the order they happen; saves go to the file.
struct TickLog {
  std::vector<std::string> steps;
  SchedulesSaver saver() {
    return [this](const std::filesystem::path& dir, const std::vector<Schedule>& list) {
      steps.push_back("save " + std::to_string(list.size()));
      return save_schedules(dir, list);
    };
  }
  std::function<void(const Schedule&)> announcer() {
    return [this](const Schedule& schedule) { steps.push_back("announce " + schedule.id); };
  }
};

TEST(Scheduler, TickSavesOnceThenAnnouncesDueSchedulesInOrder) {
  FakeApp app;
  const auto dir = app.data_dir();
  ASSERT_TRUE(add_schedule(dir, {"rec", "every minute", std::nullopt, 1, std::nullopt}).ok());
  ASSERT_TRUE(add_schedule(dir, {"later", "not yet", kStart + 3'600'000, std::nullopt, std::nullopt}).ok());
  ASSERT_TRUE(add_schedule(dir, {"once", "now", kStart, std::nullopt, std::nullopt}).ok());
  ASSERT_TRUE(add_schedule(dir, {"inert", "never", std::nullopt, std::nullopt, std::nullopt}).ok());

  TickLog log;
  run_schedule_tick(dir, kStart, log.announcer(), log.saver());
  EXPECT_EQ(log.steps, (std::vector<std::string>{"save 3", "announce rec", "announce once"}));
  auto stored = list_schedules(dir);
  ASSERT_EQ(stored.size(), 3u);
  EXPECT_EQ(stored[0].id, "rec");
  EXPECT_EQ(stored[0].lastRunMs, static_cast<std::uint64_t>(kStart));
  EXPECT_EQ(stored[1].id, "later");
  EXPECT_EQ(stored[2].id, "inert");

  // Within the period nothing is due: no save, no event.
  log.steps.clear();
  run_schedule_tick(dir, kStart + 59'999, log.announcer(), log.saver());
  EXPECT_TRUE(log.steps.empty());
  // A minute after its last run the recurring one fires again.
  run_schedule_tick(dir, kStart + 60'000, log.announcer(), log.saver());
  EXPECT_EQ(log.steps, (std::vector<std::string>{"save 3", "announce rec"}));
  EXPECT_EQ(list_schedules(dir)[0].lastRunMs, static_cast<std::uint64_t>(kStart + 60'000));
}

TEST(Scheduler, TaskSleepsFirstThenSendsScheduleDue) {
  FakeApp app;
  const auto dir = app.data_dir();
  ASSERT_TRUE(add_schedule(dir, {"rec", "every minute", std::nullopt, 1, std::nullopt}).ok());
  ASSERT_TRUE(add_schedule(dir, {"once", "now", kStart + 30'000, std::nullopt, std::nullopt}).ok());
  FakeClock clock(kStart);
  scheduler_step(app.handle(), clock);
  const std::uint64_t tick = kStart + 30'000;
  EXPECT_EQ(clock.sleeps, (std::vector<std::chrono::milliseconds>{std::chrono::seconds(30)}));
  auto events = app.context().events();
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].name, "schedule-due");
  EXPECT_EQ(events[0].payload_json, "{\"id\":\"rec\",\"prompt\":\"every minute\",\"everyMinutes\":1,\"lastRunMs\":" +
                                        std::to_string(tick) + "}");
  EXPECT_EQ(events[1].name, "schedule-due");
  EXPECT_EQ(events[1].payload_json, "{\"id\":\"once\",\"prompt\":\"now\",\"atMs\":" + std::to_string(tick) +
                                        ",\"lastRunMs\":" + std::to_string(tick) + "}");
  EXPECT_EQ(list_schedules(dir).size(), 1u);
}

TEST(Scheduler, EventsFollowTheWrite) {
  FakeApp app;
  const auto dir = app.data_dir();
  ASSERT_TRUE(add_schedule(dir, {"once", "now", 5, std::nullopt, std::nullopt}).ok());
  std::vector<std::size_t> sizes_seen;
  run_schedule_tick(dir, 10, [&](const Schedule&) { sizes_seen.push_back(list_schedules(dir).size()); });
  EXPECT_EQ(sizes_seen, std::vector<std::size_t>{0});
  EXPECT_EQ(read_all(dir / "schedules.json"), "[]");
}

TEST(Scheduler, FailedSaveStillAnnouncesAndTheScheduleComesDueAgain) {
  FakeApp app;
  const auto dir = app.data_dir();
  ASSERT_TRUE(add_schedule(dir, {"once", "now", 5, std::nullopt, std::nullopt}).ok());
  int announced = 0;
  auto failing = [](const std::filesystem::path&, const std::vector<Schedule>&) -> Status {
    return make_error("No space left on device (os error 28)");
  };
  run_schedule_tick(
      dir, 10, [&](const Schedule&) { ++announced; }, failing);
  run_schedule_tick(
      dir, 20, [&](const Schedule&) { ++announced; }, failing);
  EXPECT_EQ(announced, 2);
  EXPECT_EQ(list_schedules(dir).size(), 1u);
}

TEST(Scheduler, NothingDueLeavesTheFolderAlone) {
  FakeApp app;
  FakeClock clock(kStart);
  TickLog log;
  run_schedule_tick(app.data_dir(), kStart, log.announcer(), log.saver());
  EXPECT_TRUE(log.steps.empty());
  scheduler_step(app.handle(), clock);
  EXPECT_FALSE(std::filesystem::exists(app.data_dir() / "schedules.json"));
  // A bad file reads as empty and stays as it is.
  app.dir().write("schedules.json", "[{\"id\":\"x\",\"prompt\":\"p\",\"atMs\":1}] trailing");
  scheduler_step(app.handle(), clock);
  EXPECT_EQ(read_all(app.data_dir() / "schedules.json"), "[{\"id\":\"x\",\"prompt\":\"p\",\"atMs\":1}] trailing");
  EXPECT_TRUE(app.context().events().empty());
}

TEST(Scheduler, ClockBefore1970SkipsTheTick) {
  FakeApp app;
  ASSERT_TRUE(add_schedule(app.data_dir(), {"rec", "p", std::nullopt, 0, std::nullopt}).ok());
  FakeClock clock(-120'000);
  scheduler_step(app.handle(), clock);
  EXPECT_TRUE(app.context().events().empty());
  EXPECT_FALSE(list_schedules(app.data_dir())[0].lastRunMs.has_value());
}

TEST(Scheduler, AddsAndRemovesDuringTicksSurvive) {
  FakeApp app;
  const auto dir = app.data_dir();
  // Due at every tick, so every tick rewrites the file.
  ASSERT_TRUE(add_schedule(dir, {"busy", "p", std::nullopt, 0, std::nullopt}).ok());
  std::atomic<bool> adding = true;
  std::thread ticker([&] {
    std::uint64_t now = 1;
    while (adding) run_schedule_tick(dir, now++, [](const Schedule&) {});
  });
  constexpr int kAdds = 100;
  for (int i = 0; i < kAdds; ++i) {
    ASSERT_TRUE(add_schedule(dir, {"added-" + std::to_string(i), "p", std::nullopt, std::nullopt, std::nullopt}).ok());
    if (i % 2 == 1) ASSERT_TRUE(remove_schedule(dir, "added-" + std::to_string(i)).ok());
  }
  adding = false;
  ticker.join();
  auto stored = list_schedules(dir);
  ASSERT_EQ(stored.size(), 1u + kAdds / 2);
  for (int i = 0; i < kAdds / 2; ++i) EXPECT_EQ(stored[1 + i].id, "added-" + std::to_string(2 * i));
}

TEST(Scheduler, StoreWritesPrettyListAndKeepsDuplicateIds) {
  FakeApp app;
  const auto dir = app.data_dir();
  ASSERT_TRUE(remove_schedule(dir, "unknown").ok());
  EXPECT_EQ(read_all(dir / "schedules.json"), "[]");
  ASSERT_TRUE(add_schedule(dir, {"a", "first", 1, std::nullopt, 99}).ok());
  ASSERT_TRUE(add_schedule(dir, {"a", "second", std::nullopt, 5, std::nullopt}).ok());
  EXPECT_EQ(read_all(dir / "schedules.json"),
            "[\n  {\n    \"id\": \"a\",\n    \"prompt\": \"first\",\n    \"atMs\": 1,\n    \"lastRunMs\": 99\n  },\n"
            "  {\n    \"id\": \"a\",\n    \"prompt\": \"second\",\n    \"everyMinutes\": 5\n  }\n]");
  ASSERT_TRUE(remove_schedule(dir, "a").ok());
  EXPECT_TRUE(list_schedules(dir).empty());
  auto failed = add_schedule(dir / "missing", {"b", "p"});
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error(), "No such file or directory (os error 2)");
}

}  // namespace

namespace {

TEST(ScheduleCommands, AddListRemoveThroughTheDispatcher) {
  FakeApp app;
  auto reply = veska::testing::call_command(app.handle(), "schedules_list");
  EXPECT_TRUE(reply.ok);
  EXPECT_EQ(reply.json, "[]");
  reply = veska::testing::call_command(app.handle(), "schedules_add",
                                       R"({"schedule":{"id":"a","prompt":"p","everyMinutes":5,"lastRunMs":7}})");
  EXPECT_TRUE(reply.ok);
  EXPECT_EQ(reply.json, "null");
  reply = veska::testing::call_command(app.handle(), "schedules_add", R"({"schedule":["b","q",1,null,null]})");
  EXPECT_TRUE(reply.ok) << reply.json;
  reply = veska::testing::call_command(app.handle(), "schedules_list");
  EXPECT_EQ(reply.json, R"([{"id":"a","prompt":"p","everyMinutes":5,"lastRunMs":7},{"id":"b","prompt":"q","atMs":1}])");
  reply = veska::testing::call_command(app.handle(), "schedules_remove", R"({"id":"a"})");
  EXPECT_TRUE(reply.ok);
  EXPECT_EQ(veska::testing::call_command(app.handle(), "schedules_list").json, R"([{"id":"b","prompt":"q","atMs":1}])");
}

TEST(ScheduleCommands, BadArgumentsLeaveTheFileAlone) {
  FakeApp app;
  ASSERT_TRUE(add_schedule(app.data_dir(), {"keep", "p", std::nullopt, 1, std::nullopt}).ok());
  const std::string before = read_all(app.data_dir() / "schedules.json");
  struct Case {
    const char* command;
    const char* args;
    const char* error;
  };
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
  };
  for (const auto& c : cases) {
    auto reply = veska::testing::call_command(app.handle(), c.command, c.args);
    EXPECT_FALSE(reply.ok) << c.args;
    EXPECT_EQ(reply.json, nlohmann::json(c.error).dump()) << c.args;
  }
  EXPECT_EQ(read_all(app.data_dir() / "schedules.json"), before);
}

}  // namespace
