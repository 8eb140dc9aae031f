/*
 * Tests data_folder_space, which reports the free bytes of the disk holding a data folder and
 * marks it low below kDataSpaceMarginBytes, and mebibytes_text, which prints a byte count. A
 * ProbeSystem gives a root for system files and, optionally, a function that answers free bytes
 * for a path. Both tests use a root whose mount table cannot be read, so the answer has to come
 * from asking about the folder path itself.
 */
#include "lib/data_space.h"

#include <gtest/gtest.h>
#include <sys/statvfs.h>

#include <fstream>
#include <optional>

#include "support/temp_dir.h"

using veska::testing::TempDir;

namespace {

// A system tree whose mount table cannot be read.
void without_mount_table(const std::filesystem::path& root) {
  std::filesystem::create_directories(root / "proc/self");
  // A directory stands where the mount info file would be, so opening it as a file fails.
  std::filesystem::create_directories(root / "proc/self/mountinfo");  // a folder: reading it fails
}

}  // namespace

TEST(DataSpace, LowBelowTheMarginOfTheFoldersOwnDisk) {
  TempDir root;
  without_mount_table(root.path());
  struct Case {
    std::optional<std::uint64_t> available;  // asked of the folder itself
    bool low;
  };
  // The margin is the boundary: one byte below it is low, and exactly at it is not.
  const Case cases[] = {
      {0, true},
      {veska::kDataSpaceMarginBytes - 1, true},
      {veska::kDataSpaceMarginBytes, false},
      {veska::kDataSpaceMarginBytes * 100, false},
      // Unknown is not low: a start is never refused for a question the system did not answer.
      {std::nullopt, false},
  };
  for (const auto& c : cases) {
    veska::platform::ProbeSystem system{
        .root = root.path(),
        .available_bytes = [&](const std::string& path) -> std::optional<std::uint64_t> {
          // Only the data folder's own path gets the case's answer, and every other path looks
          // roomy, so a low result can only come from asking about the folder itself.
          return path == "/veska-data/home/app" ? c.available : veska::kDataSpaceMarginBytes * 1000;
        }};
    auto space = veska::data_folder_space("/veska-data/home/app", system);
    if (c.available) EXPECT_EQ(space.available_bytes, *c.available);
    EXPECT_EQ(space.low, c.low) << c.available.value_or(-1);
  }
  EXPECT_EQ(veska::mebibytes_text(veska::kDataSpaceMarginBytes), "64.0 MiB");
  // 1536 × 1024 bytes divided by 1048576 is 1.5, printed with one decimal.
  EXPECT_EQ(veska::mebibytes_text(1536 * 1024), "1.5 MiB");
}

TEST(DataSpace, TheRealFolderAnswersWhenTheMountTableCannotBeRead) {
  TempDir root;
  without_mount_table(root.path());
  TempDir folder;
  struct statvfs info {};
  ASSERT_EQ(::statvfs(folder.path().c_str(), &info), 0);
  // Free space as ordinary users see it: blocks available to non-root users times the fragment
  // size. The test needs twice the margin so the check below has room to spare.
  const std::uint64_t free_now = static_cast<std::uint64_t>(info.f_bavail) * info.f_frsize;
  ASSERT_GT(free_now, veska::kDataSpaceMarginBytes * 2) << "this test needs a disk with room";

  // No available_bytes function is given here, so the answer comes from the real file system.
  auto space = veska::data_folder_space(folder.path(), {.root = root.path()});
  EXPECT_GT(space.available_bytes, veska::kDataSpaceMarginBytes);
  EXPECT_FALSE(space.low);
}
