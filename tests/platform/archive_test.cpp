#include "platform/archive.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

#include "support/archive_builder.h"
#include "support/temp_dir.h"

using namespace veska;
using namespace veska::testing;
namespace fs = std::filesystem;

namespace {

// Far more than any archive of these tests holds.
constexpr std::uint64_t kRoomy = 1ULL << 30;

}  // namespace

TEST(Archive, UnpacksFilesFoldersAndInnerLinksKeepingTheRunBit) {
  for (ArchiveFormat format : {ArchiveFormat::Zip, ArchiveFormat::Tar}) {
    TempDir dir;
    fs::create_directories(dir / "engine");
    std::ofstream(dir / "engine" / "old.txt") << "old";
    write_archive(dir / "a.zip",
                  {{.path = "bin/", .directory = true},
                   {.path = "bin/server", .content = "#!/bin/sh\n", .mode = 0755},
                   {.path = "bin/libx.so.1", .content = "lib"},
                   {.path = "bin/libx.so", .symlink = "libx.so.1"},
                   {.path = "top", .symlink = "bin/server"},
                   {.path = "old.txt", .content = "new"}},
                  format);
    Status done = platform::extract_archive(dir / "a.zip", dir / "engine", kRoomy);
    ASSERT_TRUE(done.ok()) << done.error();
    struct stat info {};
    ASSERT_EQ(stat((dir / "engine/bin/server").c_str(), &info), 0);
    EXPECT_TRUE(info.st_mode & S_IXUSR);
    EXPECT_EQ(read_file(dir / "engine/bin/libx.so"), "lib");
    EXPECT_EQ(read_file(dir / "engine/top"), "#!/bin/sh\n");
    EXPECT_EQ(read_file(dir / "engine/old.txt"), "new");
  }
}

TEST(Archive, RefusesEntriesLeadingOutsideAndWritesNothing) {
  struct Case {
    const char* name;
    std::vector<ArchiveItem> items;
    ArchiveFormat format;
  };
  const std::vector<Case> cases = {
      {"absolute path", {{.path = "ok", .content = "x"}, {.path = "/tmp/veska-escape", .content = "x"}}, ArchiveFormat::Tar},
      {"zip slip", {{.path = "ok", .content = "x"}, {.path = "../escape", .content = "x"}}, ArchiveFormat::Zip},
      {"nested dot-dot", {{.path = "a/../../escape", .content = "x"}}, ArchiveFormat::Zip},
      {"symlink to absolute", {{.path = "ok", .content = "x"}, {.path = "link", .symlink = "/etc"}}, ArchiveFormat::Zip},
      {"symlink climbing out", {{.path = "link", .symlink = "../.."}, {.path = "link/escape", .content = "x"}}, ArchiveFormat::Tar},
      {"symlink dot-dot inside", {{.path = "self", .symlink = "."}, {.path = "up", .symlink = "self/.."}}, ArchiveFormat::Tar},
      {"hard link out", {{.path = "ok", .content = "x"}, {.path = "hard", .hardlink = "../outside"}}, ArchiveFormat::Tar},
  };
  for (const auto& c : cases) {
    TempDir dir;
    fs::create_directories(dir / "engine");
    std::ofstream(dir / "outside") << "keep";
    write_archive(dir / "a.zip", c.items, c.format);
    Status done = platform::extract_archive(dir / "a.zip", dir / "engine", kRoomy);
    ASSERT_FALSE(done.ok()) << c.name;
    EXPECT_NE(done.error().find("engine archive"), std::string::npos) << c.name << ": " << done.error();
    EXPECT_TRUE(fs::is_empty(dir / "engine")) << c.name;
    EXPECT_EQ(read_file(dir / "outside"), "keep") << c.name;
    EXPECT_FALSE(fs::exists(dir / "escape")) << c.name;
    EXPECT_FALSE(fs::exists("/tmp/veska-escape")) << c.name;
  }
}

TEST(Archive, ReportsADamagedArchive) {
  TempDir dir;
  std::ofstream(dir / "a.zip") << "this is not an archive at all";
  fs::create_directories(dir / "engine");
  Status done = platform::extract_archive(dir / "a.zip", dir / "engine", kRoomy);
  EXPECT_FALSE(done.ok());
  Status missing = platform::extract_archive(dir / "none.zip", dir / "engine", kRoomy);
  EXPECT_FALSE(missing.ok());
}

TEST(Archive, InstallingPutsTheWholeFolderInPlaceOrLeavesTheOldOne) {
  TempDir dir;
  fs::create_directories(dir / "engine");
  std::ofstream(dir / "engine" / "old.txt") << "old";
  // Fails while unpacking, after the first file is written: the link leads to
  // a folder the archive does not hold.
  write_archive(dir / "bad.tar",
                {{.path = "server", .content = "new"}, {.path = "lib", .symlink = "missing"}, {.path = "lib/x", .content = "x"}},
                ArchiveFormat::Tar);
  EXPECT_FALSE(platform::install_archive(dir / "bad.tar", dir / "engine", kRoomy).ok());
  EXPECT_EQ(read_file(dir / "engine/old.txt"), "old");
  EXPECT_FALSE(fs::exists(dir / "engine/server"));
  EXPECT_FALSE(fs::exists(dir / ".engine.unpacking"));

  // What an interrupted run left beside it does not end up inside.
  fs::create_directories(dir / ".engine.unpacking");
  std::ofstream(dir / ".engine.unpacking" / "stale") << "stale";
  write_archive(dir / "good.zip", {{.path = "bin/", .directory = true}, {.path = "bin/server", .content = "new", .mode = 0755}});
  Status installed = platform::install_archive(dir / "good.zip", dir / "engine", kRoomy);
  ASSERT_TRUE(installed.ok()) << installed.error();
  EXPECT_EQ(read_file(dir / "engine/bin/server"), "new");
  EXPECT_FALSE(fs::exists(dir / "engine/old.txt"));
  EXPECT_FALSE(fs::exists(dir / "engine/stale"));
  EXPECT_FALSE(fs::exists(dir / ".engine.unpacking"));
}

TEST(Archive, UnpackingStopsPastItsBoundAndInstallsNothing) {
  // Little to download, much to unpack: a long run of one byte compresses to
  // almost nothing. Bound and sizes are small here; the engine's bound is 2 GiB.
  const std::string big(64 * 1024, 'z');
  struct Case {
    const char* name;
    ArchiveFormat format;
    std::vector<ArchiveItem> items;
    std::uintmax_t archive_below;  // the archive's own size, when it matters
  };
  const Case cases[] = {
      {"one big file, compressed", ArchiveFormat::Zip, {{.path = "bin/server", .content = big, .mode = 0755}}, 4096},
      {"many files that only add up past it", ArchiveFormat::Tar,
       {{.path = "a", .content = big.substr(0, 20000)}, {.path = "b", .content = big.substr(0, 20000)},
        {.path = "c", .content = big.substr(0, 20000)}, {.path = "d", .content = big.substr(0, 20000)}},
       0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    fs::create_directories(dir / "engine");
    std::ofstream(dir / "engine" / "old.txt") << "old";
    write_archive(dir / "bomb", c.items, c.format);
    if (c.archive_below != 0) ASSERT_LT(fs::file_size(dir / "bomb"), c.archive_below);

    Status installed = platform::install_archive(dir / "bomb", dir / "engine", 48 * 1024);
    EXPECT_EQ(installed.ok() ? "installed" : installed.error(), "engine archive unpacks to more than 48 KiB");
    EXPECT_EQ(read_file(dir / "engine/old.txt"), "old");
    EXPECT_FALSE(fs::exists(dir / "engine/bin"));
    EXPECT_FALSE(fs::exists(dir / "engine/a"));
    EXPECT_FALSE(fs::exists(dir / ".engine.unpacking"));
    // Within its bound the same archive unpacks.
    EXPECT_TRUE(platform::install_archive(dir / "bomb", dir / "engine", 80 * 1024).ok());
  }
}
