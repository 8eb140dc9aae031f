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

TEST(Scheduler, TickAnnouncesDueSchedulesInOrderAndWritesNothing) {
  TempDir temp;
  const auto dir = temp.path();
  ASSERT_TRUE(add_schedule(dir, {"rec", "every minute", std::nullopt, 1, std::nullopt}).ok());
  ASSERT_TRUE(add_schedule(dir, {"later", "not yet", kStart + 3'600'000, std::nullopt, std::nullopt}).ok());
  ASSERT_TRUE(add_schedule(dir, {"once", "now", kStart, std::nullopt, std::nullopt}).ok());
  ASSERT_TRUE(add_schedule(dir, {"inert", "never", std::nullopt, std::nullopt, std::nullopt}).ok());
  const std::string stored = read_text(dir / "schedules.json");

  TickLog log;
  run_schedule_tick(dir, kStart, log.announcer(), log.saver());
  EXPECT_EQ(log.steps, (std::vector<std::string>{"announce rec", "announce once"}));
  EXPECT_EQ(read_text(dir / "schedules.json"), stored);
  // The page sent both.
  record_schedule_run(dir, "rec", kStart);
  ASSERT_TRUE(remove_schedule(dir, "once").ok());
  auto listed = list_schedules(dir);
  ASSERT_EQ(listed.size(), 3u);
  EXPECT_EQ(listed[0].lastRunMs, static_cast<std::uint64_t>(kStart));

  // Within the period nothing is due: no save, no event.
  log.steps.clear();
  run_schedule_tick(dir, kStart + 59'999, log.announcer(), log.saver());
  EXPECT_TRUE(log.steps.empty());
  // A minute after its last run the recurring one fires again.
  run_schedule_tick(dir, kStart + 60'000, log.announcer(), log.saver());
  EXPECT_EQ(log.steps, (std::vector<std::string>{"announce rec"}));
}

Status no_space(const std::filesystem::path&, const std::vector<Schedule>&) {
  return make_error("No space left on device (os error 28)");
}

TEST(Scheduler, ARunThatCannotBeWrittenIsKeptAndOnlyItsWriteIsTriedAgain) {
  TempDir temp;
  const auto dir = temp.path();
  ASSERT_TRUE(add_schedule(dir, {"rec", "every minute", std::nullopt, 1, std::nullopt}).ok());
  ASSERT_TRUE(add_schedule(dir, {"other", "hourly", std::nullopt, 60, kStart}).ok());
  const std::string stored = read_text(dir / "schedules.json");
  record_schedule_run(dir, "rec", kStart, no_space);
  EXPECT_EQ(read_text(dir / "schedules.json"), stored);

  // Each tick in the period tries the write, and announces nothing.
  int writes = 0;
  auto failing = [&](const std::filesystem::path& d, const std::vector<Schedule>& list) {
    ++writes;
    return no_space(d, list);
  };
  TickLog log;
  run_schedule_tick(dir, kStart + 30'000, log.announcer(), failing);
  run_schedule_tick(dir, kStart + 59'999, log.announcer(), failing);
  EXPECT_EQ(writes, 2);
  EXPECT_TRUE(log.steps.empty());
  EXPECT_EQ(list_schedules(dir)[0].lastRunMs, static_cast<std::uint64_t>(kStart));
  EXPECT_EQ(read_text(dir / "schedules.json"), stored);

  // The write, once it works, comes before the events; then none is left to write.
  run_schedule_tick(dir, kStart + 60'000, [&](const Schedule& schedule) {
    log.steps.push_back("announce " + schedule.id + " over " + std::to_string(*load_schedules(dir)[0].lastRunMs));
  }, log.saver());
  EXPECT_EQ(log.steps, (std::vector<std::string>{"save 2", "announce rec over " + std::to_string(kStart)}));
  log.steps.clear();
  run_schedule_tick(dir, kStart + 60'001, log.announcer(), log.saver());
  EXPECT_EQ(log.steps, (std::vector<std::string>{"announce rec"}));

  // A change of the list writes a kept run with it.
  record_schedule_run(dir, "other", kStart + 3'600'000, no_space);
  ASSERT_TRUE(add_schedule(dir, {"new", "p", std::nullopt, std::nullopt, std::nullopt}).ok());
  auto written = load_schedules(dir);
  ASSERT_EQ(written.size(), 3u);
  EXPECT_EQ(written[1].lastRunMs, static_cast<std::uint64_t>(kStart + 3'600'000));
  log.steps.clear();
  run_schedule_tick(dir, kStart + 60'002, log.announcer(), log.saver());
  EXPECT_EQ(log.steps, (std::vector<std::string>{"announce rec"}));
}

TEST(Scheduler, AddsAndRemovesDuringTicksAndRecordedRunsSurvive) {
  TempDir temp;
  const auto dir = temp.path();
  // Due at every tick, and its run recorded each time, so the file is rewritten all along.
  ASSERT_TRUE(add_schedule(dir, {"busy", "p", std::nullopt, 0, std::nullopt}).ok());
  std::atomic<bool> adding = true;
  std::thread ticker([&] {
    std::uint64_t now = 1;
    while (adding) {
      run_schedule_tick(dir, now, [](const Schedule&) {});
      record_schedule_run(dir, "busy", now++);
    }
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
