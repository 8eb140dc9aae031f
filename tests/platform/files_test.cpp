/*
 * Tests the file helpers. write_file replaces a file whole, leaves it owner-only and keeps the old
 * content when it fails. read_file and read_text_file take an inclusive size bound, refuse
 * anything that is not a regular file and, for text, refuse invalid UTF-8. Errors are system texts
 * ending in the errno number. The last test sits outside the namespace and mounts a 1 MiB tmpfs.
 * It checks that a write failing for lack of space is remembered, together with the free space
 * seen then, until the next write replaces that record, whether that write succeeds or fails.
 */
#include "platform/files.h"

#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "support/temp_dir.h"

namespace veska::platform {
namespace {

TEST(Files, WriteReplacesWholeFileAsPrivate) {
  testing::TempDir dir;
  dir.write("store.json", std::string(4096, 'a'));
  ::chmod((dir / "store.json").c_str(), 0644);
  ASSERT_TRUE(write_file(dir / "store.json", "new"));
  EXPECT_EQ(dir.read("store.json"), "new");
  struct stat info;
  ASSERT_EQ(::stat((dir / "store.json").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  // The snapshot lists only store.json, so no temporary file is left behind.
  EXPECT_EQ(testing::snapshot_files(dir.path()), "store.json=new\n");
}

TEST(Files, ErrorsAreSystemTexts) {
  testing::TempDir dir;
  // 100 is the largest size the read accepts.
  auto missing = read_file(dir / "nope", 100);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "No such file or directory (os error 2)");
  auto status = write_file(dir / "no-folder" / "x.json", "x");
  ASSERT_FALSE(status);
  EXPECT_EQ(status.error(), "No such file or directory (os error 2)");
  // Removing a file that does not exist still counts as success.
  EXPECT_TRUE(remove_file_if_exists(dir / "nope"));
}

TEST(Files, ReadsRefuseWhatIsNotARegularFileWithoutWaiting) {
  testing::TempDir dir;
  std::filesystem::create_directory(dir / "folder.json");
  // No program writes to it: opening it to read would wait for one forever.
  ASSERT_EQ(::mkfifo((dir / "pipe.json").c_str(), 0600), 0);
  // A directory, a character device and a FIFO must each be refused with the same message, by both
  // readers.
  for (const std::filesystem::path& path : {dir / "folder.json", std::filesystem::path("/dev/null"), dir / "pipe.json"}) {
    for (const auto& read : {read_file(path, 100), read_text_file(path, 100)}) {
      ASSERT_FALSE(read) << path;
      EXPECT_EQ(read.error(), path.string() + " is not a regular file");
    }
  }
  // The FIFO is still there, so refusing it did not remove it.
  EXPECT_TRUE(std::filesystem::is_fifo(dir / "pipe.json"));
}

TEST(Files, ReadsRefuseFilesLargerThanTheirBound) {
  testing::TempDir dir;
  dir.write("exact.json", std::string(100, ' '));
  // The bound is inclusive: exactly 100 bytes is read in full.
  EXPECT_EQ(read_text_file(dir / "exact.json", 100).value(), std::string(100, ' '));
  dir.write("over.json", std::string(101, ' '));
  // Sparse: 2 GiB that take no disk and would take seconds and memory to read.
  dir.write("huge.json", "{}");
  // 2 << 30 is 2,147,483,648 bytes.
  std::filesystem::resize_file(dir / "huge.json", std::uint64_t{2} << 30);
  for (const auto& path : {dir / "over.json", dir / "huge.json"}) {
    for (const auto& read : {read_file(path, 100), read_text_file(path, 100)}) {
      ASSERT_FALSE(read) << path;
      // The size check fails on a file's size, so the huge sparse file is refused just as quickly
      // as the 101-byte one.
      EXPECT_EQ(read.error(), path.string() + " is larger than 100 bytes");
    }
  }
}

TEST(Files, FailedWriteKeepsTheOldContent) {
  testing::TempDir dir;
  dir.write("store.json", "old");
  std::filesystem::create_directory(dir / "store.json.d");
  // A target that is a folder cannot be replaced: the old file next to it and
  // the folder itself are untouched, and no temporary file remains.
  auto status = write_file(dir / "store.json.d", "new");
  ASSERT_FALSE(status);
  // Only the "(os error N)" form is checked, not which error it is.
  EXPECT_NE(status.error().find("(os error "), std::string::npos);
  // In the snapshot a folder appears without "=content". The old file and the folder are both
  // unchanged, and nothing else was added.
  EXPECT_EQ(testing::snapshot_files(dir.path()), "store.json=old\nstore.json.d\n");
}

TEST(Files, TextThatIsNotUtf8IsRefused) {
  testing::TempDir dir;
  dir.write("memory.md", "\xff");
  auto read = read_text_file(dir / "memory.md", 100);
  ASSERT_FALSE(read);
  // 0xff never occurs in UTF-8, so one such byte makes the whole read fail.
  EXPECT_EQ(read.error(), "stream did not contain valid UTF-8");
}

}  // namespace
}  // namespace veska::platform

TEST(Files, AWriteThatRanOutOfSpaceIsKnownUntilOneSucceeds) {
  veska::testing::TempDir dir;
  // Mounting needs root. Otherwise the test skips. The mount caps the folder at 1 MiB of space.
  if (::geteuid() != 0 || ::mount("tmpfs", dir.path().c_str(), "tmpfs", 0, "size=1m") != 0) {
    GTEST_SKIP() << "this test needs to mount a tmpfs (root)";
  }
  // 2 MiB cannot fit on a 1 MiB filesystem, so the write must fail with ENOSPC.
  auto written = veska::platform::write_file(dir.path() / "big", std::string(2 * 1024 * 1024, 'x'));
  EXPECT_EQ(written.os_code(), ENOSPC) << (written ? "written" : written.error());
  EXPECT_TRUE(veska::platform::last_write_ran_out_of_space());
  // What was free once the failed write's file was gone: the whole empty disk.
  EXPECT_EQ(veska::platform::free_bytes_when_last_write_ran_out_of_space(), std::uint64_t{1024 * 1024});
  // A failure for another reason, here a missing folder, clears the out-of-space flag, so the flag
  // describes only the most recent write.
  EXPECT_FALSE(veska::platform::write_file(dir.path() / "missing-folder" / "small", "x").ok());
  EXPECT_FALSE(veska::platform::last_write_ran_out_of_space());
  // The large write runs out of space again. The small write that follows succeeds and clears the
  // flag.
  EXPECT_FALSE(veska::platform::write_file(dir.path() / "big", std::string(2 * 1024 * 1024, 'x')).ok());
  EXPECT_TRUE(veska::platform::write_file(dir.path() / "small", "x").ok());
  EXPECT_FALSE(veska::platform::last_write_ran_out_of_space());
  ::umount2(dir.path().c_str(), MNT_DETACH);
}
