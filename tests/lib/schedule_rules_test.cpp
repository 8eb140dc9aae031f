#include <gtest/gtest.h>

#include <limits>
#include <optional>
#include <vector>

#include "lib/records/record.h"
#include "lib/schedules.h"

using veska::Schedule;

namespace {

constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();

Schedule make(std::optional<std::uint64_t> at, std::optional<std::uint64_t> every,
              std::optional<std::uint64_t> last) {
  return Schedule{.id = "s", .prompt = "p", .atMs = at, .everyMinutes = every, .lastRunMs = last};
}

TEST(ScheduleRules, DueCheckTable) {
  struct Case {
    const char* label;
    Schedule schedule;
    std::uint64_t now;
    bool due;
  };
  const std::vector<Case> cases = {
      {"one-shot before its time", make(1000, std::nullopt, std::nullopt), 999, false},
      {"one-shot at its time", make(1000, std::nullopt, std::nullopt), 1000, true},
      {"one-shot long past", make(1000, std::nullopt, std::nullopt), 5'000'000, true},
      {"one-shot with everyMinutes too stays a one-shot", make(1000, 1, std::nullopt), 2000, true},
      {"one-shot that already ran never fires", make(1000, std::nullopt, 1000), 9'000'000, false},
      {"recurring without lastRunMs fires at once", make(std::nullopt, 5, std::nullopt), 1, true},
      {"recurring one ms early", make(std::nullopt, 5, 10'000), 10'000 + 300'000 - 1, false},
      {"recurring exactly on time", make(std::nullopt, 5, 10'000), 10'000 + 300'000, true},
      {"recurring every 0 minutes fires every tick", make(std::nullopt, 0, 7), 7, true},
      {"inert", make(std::nullopt, std::nullopt, std::nullopt), kMax, false},
      {"inert with lastRunMs", make(std::nullopt, std::nullopt, 3), kMax, false},
      {"period beyond the 64-bit range never comes due early", make(std::nullopt, kMax, 1), kMax - 1, false},
      {"lastRunMs plus period past the range saturates", make(std::nullopt, 1, kMax - 10), 5, false},
      {"saturated sum is reached only at the largest time", make(std::nullopt, kMax / 60'000 + 1, 0), kMax, true},
  };
  for (const auto& c : cases) {
    std::vector<Schedule> due;
    veska::schedule_due_check(c.now, due, c.schedule);
    ASSERT_EQ(due.size(), c.due ? 1u : 0u) << c.label;
    if (c.due) {
      auto expected = c.schedule;
      expected.lastRunMs = c.now;
      EXPECT_EQ(veska::write_record_compact(due[0]), veska::write_record_compact(expected)) << c.label;
    }
  }
}

TEST(ScheduleRules, NextRunSaturates) {
  EXPECT_EQ(veska::next_recurring_run_ms(1000, 2), 121'000u);
  EXPECT_EQ(veska::next_recurring_run_ms(kMax - 59'999, 1), kMax);
  EXPECT_EQ(veska::next_recurring_run_ms(kMax - 60'000, 1), kMax);
  EXPECT_EQ(veska::next_recurring_run_ms(kMax - 60'001, 1), kMax - 1);
  EXPECT_EQ(veska::next_recurring_run_ms(0, kMax / 60'000), (kMax / 60'000) * 60'000);
  EXPECT_EQ(veska::next_recurring_run_ms(0, kMax / 60'000 + 1), kMax);
}

TEST(ScheduleRules, TickKeepsOrderAndStampsOneTimeAndChangesNothing) {
  // Fired schedules stay as they are until the page says it sent them.
  const std::vector<Schedule> list = {
      {"a", "first", std::nullopt, 1, std::nullopt},
      {"b", "one-shot", 50, std::nullopt, std::nullopt},
      {"c", "inert", std::nullopt, std::nullopt, std::nullopt},
      {"d", "later one-shot", 500'000, std::nullopt, std::nullopt},
      {"e", "recurring", std::nullopt, 2, 0},
  };
  const auto before = veska::write_record_compact(list);
  auto due = veska::tick_schedules(list, 120'000);
  ASSERT_EQ(due.size(), 3u);
  EXPECT_EQ(due[0].id, "a");
  EXPECT_EQ(due[1].id, "b");
  EXPECT_EQ(due[2].id, "e");
  for (const auto& s : due) EXPECT_EQ(s.lastRunMs, 120'000u);
  EXPECT_EQ(veska::write_record_compact(list), before);
}

TEST(ScheduleRules, RemoveByIdTakesEveryMatchExactly) {
  std::vector<Schedule> list = {{"x", "1"}, {"X", "2"}, {"x", "3"}, {"x ", "4"}};
  veska::remove_schedule_by_id(list, "x");
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0].prompt, "2");
  EXPECT_EQ(list[1].prompt, "4");
}

}  // namespace
