// The scheduler task: a tick every 30 seconds by its clock, announcing what
// came due to the page.
#include <gtest/gtest.h>

#include "app/schedules_task.h"
#include "lib/schedules.h"
#include "support/fake_app.h"
#include "support/fake_clock.h"
#include "support/files.h"

using namespace veska;
using veska::testing::FakeApp;
using veska::testing::FakeClock;
using veska::testing::read_text;

namespace {

constexpr std::int64_t kStart = 1'700'000'000'000;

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
  EXPECT_EQ(list_schedules(dir).size(), 2u);
}

TEST(Scheduler, AFiredOneShotStaysUntilThePageTakesIt) {
  // The page removes it once its prompt is in a conversation; until then a
  // page that reloaded, crashed or was closed hears of it again.
  FakeApp app;
  const auto dir = app.data_dir();
  ASSERT_TRUE(add_schedule(dir, {"once", "now", kStart, std::nullopt, std::nullopt}).ok());
  const std::string stored = read_text(dir / "schedules.json");
  FakeClock clock(kStart);
  scheduler_step(app.handle(), clock);
  scheduler_step(app.handle(), clock);
  auto events = app.context().events();
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[1].payload_json, "{\"id\":\"once\",\"prompt\":\"now\",\"atMs\":" + std::to_string(kStart) +
                                        ",\"lastRunMs\":" + std::to_string(kStart + 60'000) + "}");
  EXPECT_EQ(read_text(dir / "schedules.json"), stored);

  ASSERT_TRUE(remove_schedule(dir, "once").ok());
  scheduler_step(app.handle(), clock);
  EXPECT_EQ(app.context().events().size(), 2u);
}

TEST(Scheduler, NothingDueLeavesTheFolderAlone) {
  FakeApp app;
  FakeClock clock(kStart);
  std::vector<std::string> steps;
  run_schedule_tick(
      app.data_dir(), kStart, [&](const Schedule& schedule) { steps.push_back("announce " + schedule.id); },
      [&](const std::filesystem::path& dir, const std::vector<Schedule>& list) {
        steps.push_back("save");
        return save_schedules(dir, list);
      });
  EXPECT_TRUE(steps.empty());
  scheduler_step(app.handle(), clock);
  EXPECT_FALSE(std::filesystem::exists(app.data_dir() / "schedules.json"));
  // A bad file reads as empty and stays as it is.
  app.dir().write("schedules.json", "[{\"id\":\"x\",\"prompt\":\"p\",\"atMs\":1}] trailing");
  scheduler_step(app.handle(), clock);
  EXPECT_EQ(read_text(app.data_dir() / "schedules.json"), "[{\"id\":\"x\",\"prompt\":\"p\",\"atMs\":1}] trailing");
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

}  // namespace
