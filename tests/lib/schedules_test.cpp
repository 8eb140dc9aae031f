#include "lib/schedules.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "lib/records/record.h"
#include "lib/records/user_records.h"
#include "support/files.h"
#include "support/temp_dir.h"

using namespace veska;
using veska::testing::TempDir;
using veska::testing::read_text;

namespace {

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
  TempDir temp;
  const auto dir = temp.path();
  ASSERT_TRUE(add_schedule(dir, {"rec", "every minute", std::nullopt, 1, std::nullopt}).ok());
  ASSERT_TRUE(add_schedule(dir, {"later", "not yet", kStart + 3'600'000, std::nullopt, std::nullopt}).ok());
  ASSERT_TRUE(add_schedule(dir, {"once", "now", kStart, std::nullopt, std::nullopt}).ok());
  ASSERT_TRUE(add_schedule(dir, {"inert", "never", std::nullopt, std::nullopt, std::nullopt}).ok());

  TickLog log;
  run_schedule_tick(dir, kStart, log.announcer(), log.saver());
  EXPECT_EQ(log.steps, (std::vector<std::string>{"save 4", "announce rec", "announce once"}));
  auto stored = list_schedules(dir);
  ASSERT_EQ(stored.size(), 4u);
  EXPECT_EQ(stored[0].id, "rec");
  EXPECT_EQ(stored[0].lastRunMs, static_cast<std::uint64_t>(kStart));
  EXPECT_EQ(stored[1].id, "later");
  EXPECT_EQ(stored[2].id, "once");
  EXPECT_EQ(stored[3].id, "inert");
  ASSERT_TRUE(remove_schedule(dir, "once").ok());  // the page took it

  // Within the period nothing is due: no save, no event.
  log.steps.clear();
  run_schedule_tick(dir, kStart + 59'999, log.announcer(), log.saver());
  EXPECT_TRUE(log.steps.empty());
  // A minute after its last run the recurring one fires again.
  run_schedule_tick(dir, kStart + 60'000, log.announcer(), log.saver());
  EXPECT_EQ(log.steps, (std::vector<std::string>{"save 3", "announce rec"}));
  EXPECT_EQ(list_schedules(dir)[0].lastRunMs, static_cast<std::uint64_t>(kStart + 60'000));
}

TEST(Scheduler, EventsFollowTheWrite) {
  TempDir temp;
  const auto dir = temp.path();
  ASSERT_TRUE(add_schedule(dir, {"rec", "now", std::nullopt, 1, std::nullopt}).ok());
  std::vector<std::optional<std::uint64_t>> seen;
  run_schedule_tick(dir, 10, [&](const Schedule&) { seen.push_back(list_schedules(dir)[0].lastRunMs); });
  EXPECT_EQ(seen, std::vector<std::optional<std::uint64_t>>{10});
}

TEST(Scheduler, FailedSaveStillAnnouncesAndTheScheduleComesDueAgain) {
  TempDir temp;
  const auto dir = temp.path();
  ASSERT_TRUE(add_schedule(dir, {"rec", "now", std::nullopt, 1, std::nullopt}).ok());
  int announced = 0;
  auto failing = [](const std::filesystem::path&, const std::vector<Schedule>&) -> Status {
    return make_error("No space left on device (os error 28)");
  };
  run_schedule_tick(
      dir, 10, [&](const Schedule&) { ++announced; }, failing);
  run_schedule_tick(
      dir, 20, [&](const Schedule&) { ++announced; }, failing);
  EXPECT_EQ(announced, 2);
  EXPECT_FALSE(list_schedules(dir)[0].lastRunMs.has_value());
}

TEST(Scheduler, AddsAndRemovesDuringTicksSurvive) {
  TempDir temp;
  const auto dir = temp.path();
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
  TempDir temp;
  const auto dir = temp.path();
  ASSERT_TRUE(remove_schedule(dir, "unknown").ok());
  EXPECT_EQ(read_text(dir / "schedules.json"), "[]");
  ASSERT_TRUE(add_schedule(dir, {"a", "first", 1, std::nullopt, 99}).ok());
  ASSERT_TRUE(add_schedule(dir, {"a", "second", std::nullopt, 5, std::nullopt}).ok());
  EXPECT_EQ(read_text(dir / "schedules.json"),
            "[\n  {\n    \"id\": \"a\",\n    \"prompt\": \"first\",\n    \"atMs\": 1,\n    \"lastRunMs\": 99\n  },\n"
            "  {\n    \"id\": \"a\",\n    \"prompt\": \"second\",\n    \"everyMinutes\": 5\n  }\n]");
  ASSERT_TRUE(remove_schedule(dir, "a").ok());
  EXPECT_TRUE(list_schedules(dir).empty());
  auto failed = add_schedule(dir / "missing", {"b", "p"});
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error(), "No such file or directory (os error 2)");
}

}  // namespace
