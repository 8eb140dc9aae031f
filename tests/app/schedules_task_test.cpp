// The scheduler task: a tick every 30 seconds by its clock, announcing what
// came due to the page.
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <unistd.h>

#include <fstream>
#include <functional>

#include "app/schedules_task.h"
#include "lib/records/record.h"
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

TEST(Scheduler, AFiredScheduleStaysDueUntilThePageSaysItWasSent) {
  // The page removes a one-shot, and records a repeating schedule's run, once
  // it has sent the prompt; until then a page that reloaded, crashed or was
  // closed hears of it again.
  struct Case {
    const char* kind;
    Schedule schedule;
    const char* sent_command;
    // What the file holds after the page said so.
    std::function<std::string(std::uint64_t run)> stored_after;
  };
  const std::vector<Case> cases = {
      {"one-shot", {"s", "now", kStart, std::nullopt, std::nullopt}, "schedules_remove",
       [](std::uint64_t) { return std::string("[]"); }},
      {"repeating", {"s", "hourly", std::nullopt, 60, kStart - 3'600'000}, "schedules_record_run",
       [](std::uint64_t run) {
         return "[\n  {\n    \"id\": \"s\",\n    \"prompt\": \"hourly\",\n    \"everyMinutes\": 60,\n"
                "    \"lastRunMs\": " + std::to_string(run) + "\n  }\n]";
       }},
  };
  for (const auto& c : cases) {
    FakeApp app;
    const auto dir = app.data_dir();
    ASSERT_TRUE(add_schedule(dir, c.schedule).ok());
    const std::string stored = read_text(dir / "schedules.json");
    FakeClock clock(kStart);
    scheduler_step(app.handle(), clock);
    scheduler_step(app.handle(), clock);
    const std::uint64_t run = kStart + 60'000;
    auto events = app.context().events();
    ASSERT_EQ(events.size(), 2u) << c.kind;
    auto announced = c.schedule;
    announced.lastRunMs = run;
    EXPECT_EQ(events[1].payload_json, write_record_compact(announced)) << c.kind;
    EXPECT_EQ(read_text(dir / "schedules.json"), stored) << c.kind;

    auto reply = veska::testing::call_command(app.handle(), c.sent_command,
                                              R"({"id":"s","lastRunMs":)" + std::to_string(run) + "}");
    EXPECT_TRUE(reply.ok) << c.kind << ": " << reply.json;
    EXPECT_EQ(read_text(dir / "schedules.json"), c.stored_after(run)) << c.kind;
    scheduler_step(app.handle(), clock);
    EXPECT_EQ(app.context().events().size(), 2u) << c.kind;
  }
}

// A tmpfs of its own over `dir`, so that writes there can run out of space;
// unmounted when it goes. `mounted()` is false where the test may not mount.
class SmallDisk {
 public:
  explicit SmallDisk(const std::filesystem::path& dir) : dir_(dir) {
    mounted_ = ::geteuid() == 0 && ::mount("tmpfs", dir.c_str(), "tmpfs", 0, "size=256k") == 0;
  }
  ~SmallDisk() {
    if (mounted_) ::umount2(dir_.c_str(), MNT_DETACH);
  }
  SmallDisk(const SmallDisk&) = delete;
  SmallDisk& operator=(const SmallDisk&) = delete;

  bool mounted() const { return mounted_; }
  // Writes a file until the disk has no room left.
  void fill() const {
    std::ofstream filler(dir_ / "filler", std::ios::binary);
    const std::string block(64 * 1024, 'x');
    for (int i = 0; i < 8 && filler; ++i) filler.write(block.data(), static_cast<std::streamsize>(block.size()));
  }
  void make_room() const { std::filesystem::remove(dir_ / "filler"); }

 private:
  std::filesystem::path dir_;
  bool mounted_ = false;
};

TEST(Scheduler, ARunThatCannotBeSavedIsKeptAndWrittenOnceThereIsRoom) {
  FakeApp app;
  const auto dir = app.data_dir();
  SmallDisk disk(dir);
  if (!disk.mounted()) GTEST_SKIP() << "this test needs to mount a tmpfs (root)";
  const std::uint64_t yesterday = kStart - 24 * 3'600'000;
  ASSERT_TRUE(add_schedule(dir, {"daily", "Plan my day", std::nullopt, 1440, yesterday}).ok());
  const std::string stored = read_text(dir / "schedules.json");
  disk.fill();

  FakeClock clock(kStart);
  scheduler_step(app.handle(), clock);
  ASSERT_EQ(app.context().events().size(), 1u);
  const std::uint64_t run = kStart + 30'000;
  // The page sent it; the file cannot take the run.
  auto reply = veska::testing::call_command(app.handle(), "schedules_record_run",
                                            R"({"id":"daily","lastRunMs":)" + std::to_string(run) + "}");
  EXPECT_TRUE(reply.ok) << reply.json;
  EXPECT_EQ(read_text(dir / "schedules.json"), stored);

  // A hundred seconds of ticks on the full disk: it is not due again.
  for (int i = 0; i < 4; ++i) scheduler_step(app.handle(), clock);
  EXPECT_EQ(app.context().events().size(), 1u);
  EXPECT_EQ(veska::testing::call_command(app.handle(), "schedules_list").json,
            R"([{"id":"daily","prompt":"Plan my day","everyMinutes":1440,"lastRunMs":)" + std::to_string(run) + "}]");

  // With room again the next tick writes the run, and announces nothing.
  disk.make_room();
  scheduler_step(app.handle(), clock);
  EXPECT_EQ(app.context().events().size(), 1u);
  EXPECT_EQ(read_text(dir / "schedules.json").find(std::to_string(yesterday)), std::string::npos);
  EXPECT_NE(read_text(dir / "schedules.json").find("\"lastRunMs\": " + std::to_string(run)), std::string::npos);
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
