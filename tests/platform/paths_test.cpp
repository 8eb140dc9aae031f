/*
 * Tests resolve_app_data_dir, which picks the app's data folder from an injected environment
 * lookup, and make_private_dirs. make_private_dirs creates a folder and any missing parents with
 * mode 0700 whatever the umask, and makes an existing leaf private without touching its contents
 * or an existing parent. Failures carry the system error text.
 */
#include "platform/paths.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <map>

#include "support/temp_dir.h"

using namespace veska::platform;
using veska::testing::TempDir;

namespace {

// The map is captured by value, so the returned lookup stays valid after the argument is gone. A
// name that is not in the map reads as unset.
EnvLookup env_of(std::map<std::string, std::string> values) {
  return [values](const char* name) -> std::optional<std::string> {
    auto it = values.find(name);
    if (it == values.end()) return std::nullopt;
    return it->second;
  };
}

unsigned mode_of(const std::filesystem::path& path) {
  struct stat info {};
  EXPECT_EQ(::stat(path.c_str(), &info), 0) << path;
  // 07777 keeps the setuid, setgid and sticky bits too, so comparing with 0700 also shows that
  // none of them is set.
  return info.st_mode & 07777;
}

}  // namespace

TEST(Paths, ResolvesTheDataFolderFromXdgDataHomeOrHome) {
  struct Case {
    std::map<std::string, std::string> env;
    const char* expected;  // nullptr: no folder
  };
  // XDG_DATA_HOME is used only when it is absolute. An empty or relative value falls back to HOME
  // plus .local/share. HOME must be absolute as well, or no folder is resolved.
  const Case cases[] = {
      {{{"XDG_DATA_HOME", "/data"}, {"HOME", "/home/u"}}, "/data/app.test"},
      {{{"HOME", "/home/u"}}, "/home/u/.local/share/app.test"},
      {{{"XDG_DATA_HOME", ""}, {"HOME", "/home/u"}}, "/home/u/.local/share/app.test"},
      {{{"XDG_DATA_HOME", "relative/data"}, {"HOME", "/home/u"}}, "/home/u/.local/share/app.test"},
      {{{"XDG_DATA_HOME", "relative/data"}}, nullptr},
      {{{"HOME", "relative"}}, nullptr},
      {{}, nullptr},
  };
  for (const auto& c : cases) {
    auto dir = resolve_app_data_dir("app.test", env_of(c.env));
    if (c.expected == nullptr) {
      EXPECT_FALSE(dir.ok());
    } else {
      ASSERT_TRUE(dir.ok()) << dir.error();
      EXPECT_EQ(*dir, std::filesystem::path(c.expected));
    }
  }
}

TEST(Paths, CreatesMissingFoldersPrivateEvenUnderAWideUmask) {
  TempDir temp;
  // With umask 0, folders would come out open to everyone unless make_private_dirs sets their mode
  // itself. The old mask is restored before any assertion can end the test.
  const auto old_mask = ::umask(0);
  const auto dir = temp.path() / "a" / "b" / "app.test";
  const auto status = make_private_dirs(dir);
  ::umask(old_mask);
  ASSERT_TRUE(status.ok()) << status.error();
  // Each parent that the call created is private too, not just the leaf.
  EXPECT_EQ(mode_of(temp.path() / "a"), 0700u);
  EXPECT_EQ(mode_of(temp.path() / "a" / "b"), 0700u);
  EXPECT_EQ(mode_of(dir), 0700u);
}

TEST(Paths, AnExistingFolderKeepsItsContentAndBecomesPrivate) {
  TempDir temp;
  const auto parent = temp.path() / "share";
  const auto dir = parent / "app.test";
  std::filesystem::create_directories(dir);
  ::chmod(parent.c_str(), 0755);
  ::chmod(dir.c_str(), 0755);
  std::ofstream(dir / "settings.json") << "{}";
  // The leaf already existed with mode 0755. Its mode is tightened in place, and the parent that
  // already existed is left alone.
  ASSERT_TRUE(make_private_dirs(dir).ok());
  EXPECT_EQ(mode_of(dir), 0700u);
  EXPECT_EQ(mode_of(parent), 0755u);  // not the app's
  EXPECT_TRUE(std::filesystem::exists(dir / "settings.json"));
}

TEST(Paths, FailsWithTheOsErrorUnderARegularFile) {
  TempDir temp;
  std::ofstream(temp.path() / "file") << "x";
  const auto status = make_private_dirs(temp.path() / "file" / "app.test");
  ASSERT_FALSE(status.ok());
  // Creating a folder under a regular file fails with ENOTDIR, whose number is 20 here.
  EXPECT_EQ(status.error(), "Not a directory (os error 20)");
  // The leaf itself being a file is refused the same way.
  const auto leaf = make_private_dirs(temp.path() / "file");
  ASSERT_FALSE(leaf.ok());
  EXPECT_EQ(leaf.error(), "Not a directory (os error 20)");
}
