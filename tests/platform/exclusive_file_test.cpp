/*
 * Tests create_file_exclusively. When eight threads race to create one path, exactly one reports
 * Created and the others report that the file already existed. The file that remains holds one
 * caller's content, has owner-only permissions and has no leftover temporary file beside it. A
 * failure returns the system error text with its errno number.
 */
#include "platform/exclusive_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <fstream>
#include <iterator>
#include <thread>
#include <vector>

#include "support/files.h"
#include "support/temp_dir.h"

using namespace veska::platform;
using veska::testing::read_text;

namespace {

TEST(ExclusiveFile, OfManyRacingCreatorsExactlyOneWins) {
  veska::testing::TempDir folder;
  const auto path = folder.path() / "device.key";
  constexpr int kCallers = 8;
  std::vector<std::thread> threads;
  std::atomic<int> created = 0;
  std::atomic<int> existed = 0;
  for (int i = 0; i < kCallers; ++i) {
    threads.emplace_back([&, i] {
      // Each caller writes different content, so the final check can only require the "content-"
      // prefix, whichever thread won.
      auto outcome = create_file_exclusively(path, "content-" + std::to_string(i));
      // ASSERT inside the lambda returns only from that thread's body, so a failure is recorded
      // but the join loop still runs.
      ASSERT_TRUE(outcome.ok()) << outcome.error();
      (*outcome == CreateOutcome::Created ? created : existed)++;
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(created, 1);
  EXPECT_EQ(existed, kCallers - 1);
  EXPECT_TRUE(read_text(path).starts_with("content-"));
  struct stat info {};
  ASSERT_EQ(::stat(path.c_str(), &info), 0);
  // Only owner read and write bits may be set.
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  // No temporary file is left behind.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder.path()), {}), 1);
}

TEST(ExclusiveFile, ReportsWhyItCouldNotCreate) {
  veska::testing::TempDir folder;
  auto not_created = create_file_exclusively(folder.path() / "missing-folder" / "file", "x");
  ASSERT_FALSE(not_created.ok());
  // The error form is the strerror text followed by "(os error N)".
  EXPECT_EQ(not_created.error(), "No such file or directory (os error 2)");
}

}  // namespace
