#include "lib/data_space.h"

#include <gtest/gtest.h>

#include <fstream>

#include "support/temp_dir.h"

using veska::testing::TempDir;

TEST(DataSpace, LowBelowTheMarginOfTheFoldersDisk) {
  TempDir root;
  std::filesystem::create_directories(root.path() / "proc/self");
  std::ofstream(root.path() / "proc/self/mountinfo")
      << "1 0 8:1 / / rw shared:1 - ext4 /dev/sda1 rw\n"
      << "2 1 8:2 / /veska-data rw shared:2 - ext4 /dev/sda2 rw\n";
  struct Case {
    std::uint64_t available;  // on /veska-data; the root disk always has plenty
    bool low;
  };
  const Case cases[] = {
      {0, true},
      {veska::kDataSpaceMarginBytes - 1, true},
      {veska::kDataSpaceMarginBytes, false},
      {veska::kDataSpaceMarginBytes * 100, false},
  };
  for (const auto& c : cases) {
    veska::platform::ProbeSystem system{
        .root = root.path(),
        .available_bytes = [&](const std::string& mount_point) -> std::optional<std::uint64_t> {
          return mount_point == "/veska-data" ? c.available : veska::kDataSpaceMarginBytes * 1000;
        }};
    auto space = veska::data_folder_space("/veska-data/home/app", system);
    EXPECT_EQ(space.available_bytes, c.available);
    EXPECT_EQ(space.low, c.low) << c.available;
  }
  EXPECT_EQ(veska::mebibytes_text(veska::kDataSpaceMarginBytes), "64.0 MiB");
  EXPECT_EQ(veska::mebibytes_text(1536 * 1024), "1.5 MiB");
}
