// A data folder on a disk without room: the real executable on a small
// file system of its own (a tmpfs, mounted when the test may mount one).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <fstream>
#include <map>
#include <sstream>

#include "build_settings.h"
#include "support/process_probe.h"
#include "support/stand_in_engine.h"
#include "support/temp_dir.h"
#include "support/veska_app.h"
#include "support/x11_window.h"

namespace fs = std::filesystem;
using nlohmann::json;
using veska::testing::DirectVeska;
using veska::testing::TempDir;
using veska::testing::VeskaApp;

namespace {

// Time allowed for a window, a page condition or a notice to appear in these tests, which start
// the real executable and its web view.
constexpr auto kStart = std::chrono::seconds(60);
// 1048576 bytes, so fill_leaving(8 * kMiB) leaves 8388608 bytes free.
constexpr std::uint64_t kMiB = 1024 * 1024;

// A 160 MiB tmpfs over a fresh folder, unmounted when it goes; `mounted()` is
// false where this process may not mount.
class SmallDisk {
 public:
  // Mounting needs root: for any other effective user mounted_ stays false, path() is a plain
  // folder on the usual disk, and each test skips.
  SmallDisk() {
    if (::geteuid() != 0) return;
    // The tmpfs is laid over the TempDir's own folder, so path() lies on the small file system
    // only when this returns 0; size=160m caps it and mode=0700 keeps it to the owner.
    mounted_ = ::mount("tmpfs", temp_.path().c_str(), "tmpfs", MS_NOSUID | MS_NODEV, "size=160m,mode=0700") == 0;
  }
  ~SmallDisk() {
    // MNT_DETACH unmounts even while files are still open; it runs in the body, before temp_ is
    // destroyed, so the TempDir then removes a plain folder.
    if (mounted_) ::umount2(temp_.path().c_str(), MNT_DETACH);
  }
  // Not copyable, so no two objects unmount the same folder.
  SmallDisk(const SmallDisk&) = delete;
  SmallDisk& operator=(const SmallDisk&) = delete;

  bool mounted() const { return mounted_; }
  const fs::path& path() const { return temp_.path(); }

  std::uint64_t available() const {
    struct statvfs info{};
    // A failed statvfs reads as no free space.
    if (::statvfs(path().c_str(), &info) != 0) return 0;
    // Free blocks for unprivileged users times the fragment size: 25600 blocks of 4096 bytes give
    // 104857600 bytes, 100 MiB.
    return static_cast<std::uint64_t>(info.f_bavail) * info.f_frsize;
  }
  // Takes all but `left` bytes of the free space.
  bool fill_leaving(std::uint64_t left) {
    // Measured before the filler is truncated, so an existing filler should be removed first. With
    // 100 MiB free and left = 8 MiB, the filler takes 92 MiB.
    const std::uint64_t size = available() - left;
    const int fd = ::open(filler().c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    // posix_fallocate returns an error number rather than -1, so only 0 counts as filled.
    const bool filled = ::posix_fallocate(fd, 0, static_cast<off_t>(size)) == 0;
    ::close(fd);
    return filled;
  }
  // Deleting the filler gives its blocks back at once.
  void free_space() { fs::remove(filler()); }

 private:
  // At the root of the small disk, beside the app's data folder, so files_under(data_dir /
  // "webview") never sees it.
  fs::path filler() const { return path() / "filler"; }
  TempDir temp_;
  bool mounted_ = false;
};

// Every file under `dir` with its content.
std::map<std::string, std::string> files_under(const fs::path& dir) {
  std::map<std::string, std::string> files;
  for (const auto& entry : fs::recursive_directory_iterator(dir)) {
    if (!entry.is_regular_file()) continue;
    std::ostringstream content;
    content << std::ifstream(entry.path(), std::ios::binary).rdbuf();
    // Keys are relative to `dir`, so two snapshots of one folder compare equal exactly when the
    // same files hold the same bytes.
    files[fs::relative(entry.path(), dir).string()] = content.str();
  }
  return files;
}

// One conversation in the form the page keeps under `veska.conversations.v1`; the last start reads
// it back and compares it byte for byte.
const std::string kConversations =
    R"([{"id":"c1","title":"Kept","createdAt":1,"updatedAt":1,)"
    R"("messages":[{"id":"u1","role":"user","content":"Kept"}],"agentId":null}])";

}  // namespace

TEST(FullDiskGui, AStartWithoutRoomLeavesThePagesStorageAsItWasAndSaysWhy) {
  SmallDisk disk;
  if (!disk.mounted()) GTEST_SKIP() << "this test needs to mount a tmpfs (root)";
  const fs::path data_dir = disk.path() / veska::build::kIdentifier;
  {
    // The first start has room, stores the conversation through the page and closes, so the web
    // view's files exist on disk before the disk is filled.
    auto started = VeskaApp::start({.executable = VESKA_EXECUTABLE, .data_home = disk.path()});
    ASSERT_TRUE(started.ok()) << started.error();
    auto app = std::move(started).value();
    ASSERT_EQ(app->run("localStorage.setItem('veska.conversations.v1', arguments[0]); return true;",
                       json::array({kConversations})),
              json(true));
    ASSERT_TRUE(app->close_window_and_wait());
  }
  const auto stored = files_under(data_dir / "webview");
  ASSERT_FALSE(stored.empty());

  // 8 MiB is left, below the 64.0 MiB the refusal below says it needs.
  ASSERT_TRUE(disk.fill_leaving(8 * kMiB));
  auto refused = DirectVeska::start(VESKA_EXECUTABLE, disk.path());
  ASSERT_TRUE(refused.ok()) << refused.error();
  auto& app = **refused;
  // The refusal is a window of its own, owned by the app's process.
  EXPECT_TRUE(veska::testing::x11_window_shown(app.pid(), "Veska cannot start", kStart))
      << app.error_output();
  // The amount free follows this prefix, and the line ends with what is needed.
  const std::string line = "not enough free space for app data dir " + data_dir.string() + ": ";
  EXPECT_TRUE(veska::testing::wait_until([&] { return app.error_output().find(line) != std::string::npos; }))
      << app.error_output();
  EXPECT_NE(app.error_output().find(" free, 64.0 MiB needed\n"), std::string::npos) << app.error_output();
  // 143 means the app was still up, showing its error, until this SIGTERM ended it.
  EXPECT_EQ(app.terminate(), 128 + SIGTERM) << app.error_output();
  // The refused start changed none of the stored page files.
  EXPECT_EQ(files_under(data_dir / "webview"), stored);

  // With room again, the page finds what it stored.
  disk.free_space();
  auto started = VeskaApp::start({.executable = VESKA_EXECUTABLE, .data_home = disk.path()});
  ASSERT_TRUE(started.ok()) << started.error();
  auto again = std::move(started).value();
  EXPECT_EQ(again->run("return localStorage.getItem('veska.conversations.v1');"), json(kConversations));
  EXPECT_TRUE(again->close_window_and_wait());
}

TEST(FullDiskGui, TheChatSaysNothingCanBeKeptWhileTheDiskIsFull) {
  SmallDisk disk;
  if (!disk.mounted()) GTEST_SKIP() << "this test needs to mount a tmpfs (root)";
  const fs::path data_dir = disk.path() / veska::build::kIdentifier;
  fs::create_directories(data_dir);
  // The file is written before the start, with the composer field as the page state waited for
  // below.
  std::ofstream(data_dir / "terms-accepted") << "1";
  auto started = veska::testing::start_with_stand_in_engine({.data_home = disk.path()});
  ASSERT_TRUE(started.ok()) << started.error();
  auto app = std::move(started).value();
  const std::string notice =
      "document.body.innerText.includes('The disk is full: conversations can’t be kept right now')";
  ASSERT_TRUE(app->wait_for("document.querySelector('.vk-composer-field') !== null", kStart));
  EXPECT_EQ(app->run("return " + notice + ";"), json(false));

  ASSERT_TRUE(disk.fill_leaving(8 * kMiB));
  EXPECT_TRUE(app->wait_for(notice, kStart));
  // The host command agrees with what the page shows.
  EXPECT_EQ(app->invoke("data_space_low"), json({{"resolved", true}}));
  disk.free_space();
  // The negated condition waits for the notice to go once the filler is deleted.
  EXPECT_TRUE(app->wait_for("!" + notice, kStart));
  EXPECT_TRUE(app->close_window_and_wait());
}

TEST(FullDiskGui, AWriteThatFoundNoRoomCountsOnlyUntilSpaceIsFreed) {
  SmallDisk disk;
  if (!disk.mounted()) GTEST_SKIP() << "this test needs to mount a tmpfs (root)";
  auto started = VeskaApp::start({.executable = VESKA_EXECUTABLE, .data_home = disk.path()});
  ASSERT_TRUE(started.ok()) << started.error();
  auto app = std::move(started).value();
  ASSERT_EQ(app->invoke("data_space_low"), json({{"resolved", false}}));

  // Leaving 0 takes every free block, so the next host write finds no room.
  ASSERT_TRUE(disk.fill_leaving(0));
  const json refused = app->invoke("memory_write", {{"content", "a fact"}});
  ASSERT_TRUE(refused.contains("rejected")) << refused;
  // os error 28 is ENOSPC, no space left on device.
  EXPECT_NE(refused["rejected"].get<std::string>().find("(os error 28)"), std::string::npos) << refused;
  EXPECT_EQ(app->invoke("data_space_low"), json({{"resolved", true}}));

  // No host write has succeeded since; the room alone answers.
  disk.free_space();
  // Only the space freed changed, yet the flag drops: a failed write does not keep it set.
  EXPECT_EQ(app->invoke("data_space_low"), json({{"resolved", false}}));
  EXPECT_TRUE(app->close_window_and_wait());
}
