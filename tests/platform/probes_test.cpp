/*
 * Tests the system probes through ProbeSystem. It points them at a fake root folder and lets a
 * test inject idle time, free space per mount point and a processor identifier. Each fake root
 * holds files laid out like sysfs and procfs, which on_ac_power, read_mount_points,
 * disk_free_bytes and cpu_name read. The last test runs the probes against the real system with
 * their defaults.
 */
#include "platform/probes.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "support/scoped_env.h"
#include "support/temp_dir.h"

using namespace veska::platform;
using veska::testing::TempDir;

namespace {

// One power_supply entry: its folder name, and a map from each attribute file's name to its
// contents.
struct Supply {
  std::string name;
  std::map<std::string, std::string> attributes;
};

TEST(Probes, AcPowerFollowsLineStatusThenBattery) {
  struct Case {
    const char* label;
    std::vector<Supply> supplies;
    bool expected;
  };
  // Any mains or USB supply that reads online counts as AC power. With no line status known, a
  // battery decides: one that is present, or has no present file, means battery power. An empty
  // slot or a device-scope battery, such as a mouse's, leaves the answer true.
  const std::vector<Case> cases = {
      {"desktop without supplies: unknown line, no battery", {}, true},
      {"plugged-in laptop", {{"AC", {{"type", "Mains"}, {"online", "1\n"}}}, {"BAT0", {{"type", "Battery"}}}}, true},
      {"laptop on battery", {{"AC", {{"type", "Mains"}, {"online", "0\n"}}}, {"BAT0", {{"type", "Battery"}}}}, false},
      {"unknown line with a battery", {{"BAT0", {{"type", "Battery"}, {"present", "1"}}}}, false},
      {"unknown line, battery slot empty", {{"BAT0", {{"type", "Battery"}, {"present", "0"}}}}, true},
      {"only a mouse battery", {{"hidpp_battery_0", {{"type", "Battery"}, {"scope", "Device"}}}}, true},
      {"charging over USB-C",
       {{"AC", {{"type", "Mains"}, {"online", "0"}}},
        {"ucsi-source-psy", {{"type", "USB"}, {"online", "1"}}},
        {"BAT0", {{"type", "Battery"}}}},
       true},
      {"line without a readable status, battery present",
       {{"AC", {{"type", "Mains"}}}, {"BAT0", {{"type", "Battery"}}}},
       false},
  };
  for (const auto& c : cases) {
    TempDir root;
    std::filesystem::create_directories(root.path() / "sys/class/power_supply");
    for (const auto& supply : c.supplies) {
      for (const auto& [name, value] : supply.attributes) {
        root.write("sys/class/power_supply/" + supply.name + "/" + name, value);
      }
    }
    ProbeSystem system{.root = root.path()};
    EXPECT_EQ(on_ac_power(system), c.expected) << c.label;
  }
}

TEST(Probes, AcPowerIsFalseWhenThePowerClassCannotBeRead) {
  TempDir root;
  // An empty root without sys/class/power_supply reads as false, unlike an existing but empty
  // power class, which reads as true.
  EXPECT_FALSE(on_ac_power(ProbeSystem{.root = root.path()}));
}

TEST(Probes, IdleSecondsRoundDownAndCapAtA32BitCount) {
  struct Case {
    std::optional<std::uint64_t> idle_ms;
    std::uint64_t seconds;
  };
  for (const auto& c :
       std::vector<Case>{{1500, 1}, {999, 0}, {60'000, 60}, {std::nullopt, 0}, {10'000'000'000ULL, 4'294'967}}) {
    ProbeSystem system{.idle_ms = [&] { return c.idle_ms; }};
    EXPECT_EQ(idle_seconds(system), c.seconds) << c.idle_ms.value_or(0);
  }
}

TEST(Probes, IdleIsZeroWithoutAnXServer) {
  // With DISPLAY unset there is no X server to ask, so there is no idle time and the seconds read
  // as 0.
  veska::testing::ScopedEnv no_display("DISPLAY", std::nullopt);
  EXPECT_EQ(idle_milliseconds(), std::nullopt);
  EXPECT_EQ(idle_seconds(), 0u);
}

TEST(Probes, IdleTimeComesFromTheXServerWhenThereIsOne) {
  if (std::getenv("DISPLAY") == nullptr) GTEST_SKIP() << "no X display";
  // Xvfb and every desktop server carry the screen-saver extension.
  EXPECT_TRUE(idle_milliseconds().has_value());
}

// Builds one mountinfo line. The mount point is the fifth field, and the fields after "-" are the
// filesystem type, the source and the options. In the mount point, a space is written as \040 and
// a backslash as \134, as mountinfo writes them.
std::string mountinfo_line(int id, const std::string& escaped_mount_point) {
  return std::to_string(id) + " 1 8:" + std::to_string(id) + " / " + escaped_mount_point +
         " rw,relatime shared:1 - ext4 /dev/sda" + std::to_string(id) + " rw\n";
}

TEST(Probes, DiskFreeBytesPicksTheLongestLeadingMountPoint) {
  struct Case {
    const char* label;
    std::vector<std::string> mounts;  // as escaped in mountinfo
    std::string path;
    std::uint64_t expected;
  };
  // Every mount point has its own figure: its position in the list times 100.
  const std::vector<Case> cases = {
      {"folder on the root disk", {"/", "/veska-t/home"}, "/veska-t/data/app", 100},
      {"folder on a disk mounted below the root", {"/", "/veska-t/home"}, "/veska-t/home/u/.local/share/app", 200},
      {"over-mounted folders: the deepest wins",
       {"/", "/veska-t/home", "/veska-t/home/u/mnt"},
       "/veska-t/home/u/mnt/app",
       300},
      {"a mount point ending mid-name leads nothing", {"/", "/veska-t/ho"}, "/veska-t/home/app", 100},
      {"the mount point itself", {"/", "/veska-t/home"}, "/veska-t/home", 200},
      {"escaped space in a mount point", {"/", "/veska-t/my\\040disk"}, "/veska-t/my disk/app", 200},
      {"escaped backslash in a mount point", {"/", "/veska-t/a\\134b"}, "/veska-t/a\\b/app", 200},
      {"no match: the largest of all", {"/veska-t/a", "/veska-t/c", "/veska-t/b"}, "/veska-t/x/app", 300},
      {"no disks at all", {}, "/veska-t/app", 0},
  };
  for (const auto& c : cases) {
    TempDir root;
    std::string mountinfo;
    std::map<std::string, std::uint64_t> space;
    // Ids start at 20 only to give each line a distinct id and device.
    for (std::size_t i = 0; i < c.mounts.size(); ++i)
      mountinfo += mountinfo_line(static_cast<int>(i + 20), c.mounts[i]);
    root.write("proc/self/mountinfo", mountinfo);
    ProbeSystem system{.root = root.path()};
    auto points = read_mount_points(system);
    // Free space is given in the order read_mount_points returns the points, so the first point
    // gets 100, the second 200 and so on. A leading mount point must end at a path separator, so
    // "/veska-t/ho" does not lead "/veska-t/home/app". When no mount point leads the path, the
    // point with the most free space is used.
    for (std::size_t i = 0; i < points.size(); ++i) space[points[i]] = 100 * (i + 1);
    system.available_bytes = [&](const std::string& mount_point) -> std::optional<std::uint64_t> {
      auto it = space.find(mount_point);
      if (it == space.end()) return std::nullopt;
      return it->second;
    };
    EXPECT_EQ(disk_free_bytes(c.path, system), c.expected) << c.label;
  }
}

TEST(Probes, DiskChoiceTakesTheLaterOfTwoEqualMountPoints) {
  const std::vector<std::string> mounts = {"/", "/data", "/data", "/other"};
  // Of two equal mount points the later one wins, as with over-mounting. A path under no other
  // point falls to "/", at index 0.
  EXPECT_EQ(disk_for_path(mounts, "/data/app"), 2u);
  EXPECT_EQ(disk_for_path(mounts, "/elsewhere"), 0u);
  // Without "/" and with no matching point, disk_for_path finds nothing.
  EXPECT_EQ(disk_for_path({"/data"}, "/elsewhere"), std::nullopt);
}

TEST(Probes, DiskWhoseSpaceCannotBeReadGivesWayToTheNextBest) {
  TempDir root;
  root.write("proc/self/mountinfo", mountinfo_line(1, "/") + mountinfo_line(2, "/veska-t/home"));
  ProbeSystem system{.root = root.path(),
                     .available_bytes = [](const std::string& mount_point) -> std::optional<std::uint64_t> {
                       if (mount_point == "/") return 7;
                       return std::nullopt;
                     }};
  // The best match, /veska-t/home, reports no space, so its parent mount "/" is used instead and
  // gives 7.
  EXPECT_EQ(disk_free_bytes("/veska-t/home/u", system), 7u);
}

TEST(Probes, CpuNameFromCpuinfoWithFallbacks) {
  struct Case {
    const char* label;
    std::optional<std::string> cpuinfo;
    std::optional<std::string> identifier;
    std::string expected;
  };
  // The first "model name" is used, with its spaces trimmed. On ARM the "Hardware" line is used. A
  // blank name falls back to the trimmed processor_identifier, and when there is neither, the name
  // is "unknown". An invalid byte becomes U+FFFD.
  const std::vector<Case> cases = {
      {"x86 model name, trimmed",
       "processor\t: 0\nvendor_id\t: GenuineIntel\nmodel name\t: Intel(R) Core(TM) i7-8650U CPU @ 1.90GHz  \n"
       "processor\t: 1\nmodel name\t: second\n",
       std::nullopt, "Intel(R) Core(TM) i7-8650U CPU @ 1.90GHz"},
      {"ARM board name", "processor\t: 0\nBogoMIPS\t: 108.00\n\nHardware\t: BCM2835\n", std::nullopt, "BCM2835"},
      {"empty model name falls back to the environment", "model name\t:   \n", " Family 6 Model 142 ",
       "Family 6 Model 142"},
      {"no cpuinfo, no environment", std::nullopt, std::nullopt, "unknown"},
      {"no cpuinfo, blank environment", std::nullopt, "   ", "unknown"},
      {"invalid bytes are replaced",
       "model name\t: Chip\xff"
       "X\n",
       std::nullopt, "Chip\xEF\xBF\xBDX"},
  };
  for (const auto& c : cases) {
    TempDir root;
    // Without cpuinfo, no proc/cpuinfo file exists under the root.
    if (c.cpuinfo) root.write("proc/cpuinfo", *c.cpuinfo);
    EXPECT_EQ(cpu_name(ProbeSystem{.root = root.path(), .processor_identifier = c.identifier}), c.expected)
        << c.label;
  }
}

TEST(Probes, RealSystemAnswers) {
  EXPECT_FALSE(cpu_name().empty());
  EXPECT_GT(total_memory_bytes(), 0u);
  TempDir folder;
  // A fresh temporary folder lies on some real disk, which should report free space.
  EXPECT_GT(disk_free_bytes(folder.path()), 0u);
}

}  // namespace
