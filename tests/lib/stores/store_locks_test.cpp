// Changes of one store from many threads at once: each reads the file,
// changes it and writes it back, and none may undo another.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "lib/schedules.h"
#include "lib/stores/stores.h"
#include "support/temp_dir.h"

namespace veska {
namespace {

TEST(StoreLocks, ConcurrentChangesLoseNone) {
  constexpr int kThreads = 8;
  constexpr int kChangesEach = 25;
  constexpr std::size_t kTotal = kThreads * kChangesEach;
  struct Case {
    const char* store;
    std::function<Status(const std::filesystem::path&, int thread, int change)> change;
    std::function<std::size_t(const std::filesystem::path&)> count;
  };
  const Case cases[] = {
      {"usage.json", [](const auto& dir, int, int) { return add_usage_bytes(dir, 1); },
       [](const auto& dir) { return static_cast<std::size_t>(load_usage(dir).bytesServed); }},
      {"schedules.json",
       [](const auto& dir, int thread, int change) {
         return add_schedule(dir, Schedule{.id = std::to_string(thread) + "-" + std::to_string(change), .prompt = "p"});
       },
       [](const auto& dir) { return list_schedules(dir).size(); }},
  };
  for (const auto& store : cases) {
    testing::TempDir dir;
    std::vector<std::thread> threads;
    std::vector<int> failures(kThreads, 0);
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([&, t] {
        for (int c = 0; c < kChangesEach; ++c)
          if (!store.change(dir.path(), t, c)) ++failures[t];
      });
    }
    for (auto& thread : threads) thread.join();
    for (int t = 0; t < kThreads; ++t) EXPECT_EQ(failures[t], 0) << store.store;
    EXPECT_EQ(store.count(dir.path()), kTotal) << store.store;
  }
}

}  // namespace
}  // namespace veska
