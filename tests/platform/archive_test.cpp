/*
 * Tests platform::extract_archive and platform::install_archive on archives that write_archive
 * builds on the fly, each test in its own TempDir. extract_archive unpacks into an existing folder
 * under a byte bound. install_archive replaces the whole target folder only on success and keeps
 * the old one on failure, with no .engine.unpacking folder left beside it either way. The helpers
 * record the state of a sibling folder and a lone file next to the target, so a test can prove
 * nothing outside changed, and list links inside the target whose targets point outward.
 */
#include "platform/archive.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <functional>

#include <fstream>

#include "support/ordinary_user.h"
#include "support/archive_builder.h"
#include "support/temp_dir.h"

using namespace veska;
using namespace veska::testing;
namespace fs = std::filesystem;

namespace {

// Far more than any archive of these tests holds.
constexpr std::uint64_t kRoomy = 1ULL << 30;

// What the tests may not change beside the folder they unpack into: a folder
// with a file in it and a lone file, with their content, modes and times.
void make_outside(const fs::path& root) {
  // Modes are set explicitly, so the recorded state does not depend on the process umask.
  fs::create_directories(root / "sibling");
  std::ofstream(root / "sibling" / "keep.txt") << "keep";
  std::ofstream(root / "outside.txt") << "keep";
  fs::permissions(root / "sibling", static_cast<fs::perms>(0755));
  fs::permissions(root / "sibling" / "keep.txt", static_cast<fs::perms>(0644));
  fs::permissions(root / "outside.txt", static_cast<fs::perms>(0644));
}

std::string outside_state(const fs::path& root) {
  // Combines the sibling folder's file snapshot with each path's lstat mode and nanosecond
  // modification time, so a chmod, a touch or a write through a link all show as a difference;
  // lstat makes a path swapped for a symlink report the link itself rather than its target.
  std::string state = snapshot_files(root / "sibling");
  for (const char* name : {"sibling", "sibling/keep.txt", "outside.txt"}) {
    struct stat info {};
    // A deleted path is recorded as missing instead of failing, so a removal also shows as a
    // change.
    if (lstat((root / name).c_str(), &info) != 0) {
      state += std::string(name) + " missing\n";
      continue;
    }
    state += std::string(name) + " mode " + std::to_string(info.st_mode) + " modified " +
             std::to_string(info.st_mtim.tv_sec) + "." + std::to_string(info.st_mtim.tv_nsec) + "\n";
  }
  return state + "outside.txt=" + read_file(root / "outside.txt");
}

// Links below `root` whose target is absolute or climbs with "..".
std::vector<std::string> links_leading_out(const fs::path& root) {
  std::vector<std::string> out;
  std::error_code error;
  // The error_code overloads end the walk on an error instead of throwing, and by default the walk
  // does not descend through linked folders.
  for (auto it = fs::recursive_directory_iterator(root, error); !error && it != fs::recursive_directory_iterator();
       it.increment(error)) {
    if (!it->is_symlink(error)) continue;
    const fs::path target = fs::read_symlink(it->path(), error);
    // The check is purely lexical and never resolves the link: "sub" or "a/b" passes, while "/etc"
    // or "x/../.." is listed.
    bool climbs = target.is_absolute();
    for (const auto& part : target) climbs = climbs || part == "..";
    if (climbs) out.push_back(it->path().lexically_relative(root).string());
  }
  return out;
}

// A link target naming a place in the test's own folder: "@" stands for it.
std::vector<ArchiveItem> at_root(std::vector<ArchiveItem> items, const fs::path& root) {
  for (auto& item : items) {
    // rfind('@', 0) == 0 tests for a leading '@'; for example, "@/sibling" with a root of /tmp/t
    // becomes "/tmp/t/sibling", an absolute path that is only known once the test runs.
    if (item.symlink.rfind('@', 0) == 0) item.symlink = root.string() + item.symlink.substr(1);
  }
  return items;
}

}  // namespace

TEST(Archive, UnpacksFilesFoldersAndInnerLinksKeepingTheRunBit) {
  TempDir dir;
  fs::create_directories(dir / "engine");
  std::ofstream(dir / "engine" / "old.txt") << "old";
  write_archive(dir / "a.zip",
                {{.path = "bin/", .directory = true},
                 {.path = "bin/server", .content = "#!/bin/sh\n", .mode = 0755},
                 {.path = "bin/libx.so.1", .content = "lib"},
                 {.path = "bin/libx.so", .symlink = "libx.so.1"},
                 {.path = "top", .symlink = "bin/server"},
                 {.path = "old.txt", .content = "new"}});
  // Extraction must not leave the process in a different working directory.
  const fs::path working_folder = fs::current_path();
  // Both links point inside the folder (libx.so to libx.so.1, top to bin/server), so they are kept
  // and reading through them works; old.txt is overwritten, not kept.
  Status done = platform::extract_archive(dir / "a.zip", dir / "engine", kRoomy);
  ASSERT_TRUE(done.ok()) << done.error();
  EXPECT_EQ(fs::current_path(), working_folder);
  struct stat info {};
  ASSERT_EQ(stat((dir / "engine/bin/server").c_str(), &info), 0);
  EXPECT_TRUE(info.st_mode & S_IXUSR);
  EXPECT_EQ(read_file(dir / "engine/bin/libx.so"), "lib");
  EXPECT_EQ(read_file(dir / "engine/top"), "#!/bin/sh\n");
  EXPECT_EQ(read_file(dir / "engine/old.txt"), "new");
}

TEST(Archive, RefusesEntriesLeadingOutsideAndWritesNothing) {
  struct Case {
    const char* name;
    std::vector<ArchiveItem> items;
    ArchiveFormat format;
  };
  // Every case has at least one entry that leaves or could leave the folder, and the target must
  // still be empty afterwards, so the refusal comes before any entry is written; "self/.." is
  // refused even though it resolves back to the folder itself.
  const std::vector<Case> cases = {
      {"absolute path", {{.path = "ok", .content = "x"}, {.path = "/tmp/veska-escape", .content = "x"}}, ArchiveFormat::Zip},
      {"zip slip", {{.path = "ok", .content = "x"}, {.path = "../escape", .content = "x"}}, ArchiveFormat::Zip},
      {"nested dot-dot", {{.path = "a/../../escape", .content = "x"}}, ArchiveFormat::Zip},
      {"symlink to absolute", {{.path = "ok", .content = "x"}, {.path = "link", .symlink = "/etc"}}, ArchiveFormat::Zip},
      {"symlink climbing out", {{.path = "link", .symlink = "../.."}, {.path = "link/escape", .content = "x"}}, ArchiveFormat::Zip},
      {"symlink dot-dot inside", {{.path = "self", .symlink = "."}, {.path = "up", .symlink = "self/.."}}, ArchiveFormat::Zip},
      // Zip has no hard links; a tar that holds one is refused for its format.
      {"hard link out", {{.path = "ok", .content = "x"}, {.path = "hard", .hardlink = "../outside"}}, ArchiveFormat::Tar},
  };
  for (const auto& c : cases) {
    TempDir dir;
    fs::create_directories(dir / "engine");
    std::ofstream(dir / "outside") << "keep";
    // The file is named a.zip whatever format c.format writes into it.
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
  // Both garbage content and a missing file must fail, rather than report success with nothing
  // unpacked.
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
  write_archive(dir / "bad.zip",
                {{.path = "server", .content = "new"}, {.path = "lib", .symlink = "missing"}, {.path = "lib/x", .content = "x"}});
  // After this failure the old folder is intact, the server entry that was already written is
  // gone, and the scratch folder has been removed.
  EXPECT_FALSE(platform::install_archive(dir / "bad.zip", dir / "engine", kRoomy).ok());
  EXPECT_EQ(read_file(dir / "engine/old.txt"), "old");
  EXPECT_FALSE(fs::exists(dir / "engine/server"));
  EXPECT_FALSE(fs::exists(dir / ".engine.unpacking"));

  // What an interrupted run left beside it does not end up inside.
  fs::create_directories(dir / ".engine.unpacking");
  std::ofstream(dir / ".engine.unpacking" / "stale") << "stale";
  write_archive(dir / "good.zip", {{.path = "bin/", .directory = true}, {.path = "bin/server", .content = "new", .mode = 0755}});
  // Success replaces the folder as a whole: old.txt from before and stale from the leftover
  // scratch folder are both gone.
  Status installed = platform::install_archive(dir / "good.zip", dir / "engine", kRoomy);
  ASSERT_TRUE(installed.ok()) << installed.error();
  EXPECT_EQ(read_file(dir / "engine/bin/server"), "new");
  EXPECT_FALSE(fs::exists(dir / "engine/old.txt"));
  EXPECT_FALSE(fs::exists(dir / "engine/stale"));
  EXPECT_FALSE(fs::exists(dir / ".engine.unpacking"));
}

TEST(Archive, ReadOnlyFoldersInstallAgainAndAgain) {
  TempDir dir;
  write_archive(dir / "ro.zip", {{.path = "bin/", .mode = 0555, .directory = true},
                                 {.path = "bin/server", .content = "new", .mode = 0555}});
  // Left by an earlier install that kept such a folder as it came.
  fs::create_directories(dir / "engine" / "lib");
  std::ofstream(dir / "engine" / "lib" / "old.so") << "old";
  // A read-only folder's entries cannot be removed without privileges, so installing over engine
  // has to deal with this lib folder.
  fs::permissions(dir / "engine" / "lib", static_cast<fs::perms>(0555));
  EXPECT_TRUE(as_ordinary_user(dir.path(), [&] {
    // Two rounds: the first must get rid of the existing 0555 lib folder, and the second must
    // replace the tree the first one installed from 0555 entries.
    for (int round = 0; round < 2; ++round) {
      Status installed = platform::install_archive(dir / "ro.zip", dir / "engine", kRoomy);
      if (!installed.ok()) {
        std::fprintf(stderr, "install %d: %s\n", round, installed.error().c_str());
        return false;
      }
    }
    return true;
  }));
  EXPECT_EQ(read_file(dir / "engine/bin/server"), "new");
  EXPECT_FALSE(fs::exists(dir / "engine/lib"));
  EXPECT_FALSE(fs::exists(dir / ".engine.unpacking"));
  // The folder stays the app's to remove; the file keeps its run bit.
  struct stat info {};
  ASSERT_EQ(::stat((dir / "engine/bin").c_str(), &info), 0);
  // bin was 0555 in the archive and comes out as 0755.
  EXPECT_EQ(info.st_mode & 0777, 0755u);
  ASSERT_EQ(::stat((dir / "engine/bin/server").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0555u);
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
      {"many files that only add up past it", ArchiveFormat::Zip,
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
    // An archive_below of 0 skips the size check.
    if (c.archive_below != 0) ASSERT_LT(fs::file_size(dir / "bomb"), c.archive_below);

    Status installed = platform::install_archive(dir / "bomb", dir / "engine", 48 * 1024);
    // The message is fixed and gives the bound in KiB: 48 * 1024 is shown as "48 KiB".
    EXPECT_EQ(installed.ok() ? "installed" : installed.error(), "engine archive unpacks to more than 48 KiB");
    EXPECT_EQ(read_file(dir / "engine/old.txt"), "old");
    EXPECT_FALSE(fs::exists(dir / "engine/bin"));
    EXPECT_FALSE(fs::exists(dir / "engine/a"));
    EXPECT_FALSE(fs::exists(dir / ".engine.unpacking"));
    // Within its bound the same archive unpacks.
    EXPECT_TRUE(platform::install_archive(dir / "bomb", dir / "engine", 80 * 1024).ok());
  }
}

TEST(Archive, NothingOutsideTheFolderChangesWhateverItsEntriesLinkTo) {
  struct Case {
    const char* name;
    ArchiveFormat format;
    std::vector<ArchiveItem> items;
    std::string error;            // a part of the error
    bool link_in_folder = false;  // the folder already holds "lib", a link to the sibling folder
  };
  // at_root rewrites "@" targets into absolute paths inside this test's folder. The mtree and tar
  // cases are refused by the format check whatever their links say, while the zip cases fail with
  // "Cannot extract through symlink" as soon as an entry's path runs through a link, whether it
  // was already in the folder or created by the archive, even one pointing inside.
  const std::vector<Case> cases = {
      {"file entry carrying a link to a folder, then files below it", ArchiveFormat::Mtree,
       {{.path = "lib", .mode = 0, .symlink = "@/sibling", .declared_file = true},
        {.path = "lib/keep.txt", .mode = 0},
        {.path = "lib/new.txt", .content = "new"}},
       "engine archive is not a zip archive"},
      {"file entry carrying a link to a file", ArchiveFormat::Mtree,
       {{.path = "abs", .mode = 0600, .symlink = "@/outside.txt", .declared_file = true}},
       "engine archive is not a zip archive"},
      {"file entry carrying a link that climbs out", ArchiveFormat::Mtree,
       {{.path = "up", .symlink = "../sibling", .declared_file = true}, {.path = "up/new.txt", .content = "new"}},
       "engine archive is not a zip archive"},
      // libarchive's tar reader drops a link name from a plain file's header.
      {"tar file entry with a link name, then a file below it", ArchiveFormat::Tar,
       {{.path = "lib", .symlink = "@/sibling", .declared_file = true}, {.path = "lib/keep.txt", .content = ""}},
       "engine archive is not a zip archive"},
      {"file below a link the folder already holds", ArchiveFormat::Zip,
       {{.path = "lib/keep.txt", .content = ""}, {.path = "lib/new.txt", .content = "new"}},
       "Cannot extract through symlink lib", true},
      {"file below a link to a folder inside", ArchiveFormat::Zip,
       {{.path = "sub/", .directory = true}, {.path = "lib", .symlink = "sub"}, {.path = "lib/x", .content = "x"}},
       "Cannot extract through symlink lib"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    make_outside(dir.path());
    fs::create_directories(dir / "engine");
    // Stands for a link already in the folder leading to the sibling folder; it must still be
    // there afterwards and be the only link that leads out.
    if (c.link_in_folder) fs::create_directory_symlink(dir / "sibling", dir / "engine" / "lib");
    const std::string before = outside_state(dir.path());
    write_archive(dir / "a.zip", at_root(c.items, dir.path()), c.format);

    Status done = platform::extract_archive(dir / "a.zip", dir / "engine", kRoomy);
    // The result is collapsed to c.error when the error contains it and to "unpacked" on success,
    // so a mismatch prints the full message.
    EXPECT_EQ(done.ok() ? "unpacked" : done.error().find(c.error) != std::string::npos ? c.error : done.error(),
              c.error);
    // Modes, times and content are all compared, so a write through a link or a changed mode fails
    // here.
    EXPECT_EQ(outside_state(dir.path()), before);
    EXPECT_EQ(links_leading_out(dir / "engine"),
              c.link_in_folder ? std::vector<std::string>{"lib"} : std::vector<std::string>{});
  }
}

TEST(Archive, ReadsZipArchivesOnly) {
  const std::vector<ArchiveItem> items = {{.path = "bin/", .directory = true},
                                          {.path = "bin/server", .content = "#!/bin/sh\n", .mode = 0755}};
  // Tar and mtree are refused even with harmless entries, judged by content rather than by name,
  // since both are written to a.zip.
  for (ArchiveFormat format : {ArchiveFormat::Tar, ArchiveFormat::Mtree}) {
    TempDir dir;
    fs::create_directories(dir / "engine");
    write_archive(dir / "a.zip", items, format);
    Status done = platform::extract_archive(dir / "a.zip", dir / "engine", kRoomy);
    EXPECT_EQ(done.ok() ? "unpacked" : done.error(), "engine archive is not a zip archive");
    EXPECT_TRUE(fs::is_empty(dir / "engine"));
  }
}
