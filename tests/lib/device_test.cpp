/*
 * Tests the device identity. load_or_create_device_key reads or creates an Ed25519 key stored in
 * device.key under a data folder and sealed with a store key. sign_message signs through that key
 * and returns base64url text, and read_device_id reads device.id. The cases cover a plain seed
 * being sealed in place, and content without a seed being kept aside and replaced. They also cover
 * racing first callers, a key that serves the whole run when it cannot be saved, and unreadable
 * files, which must fail, name the file and stay unchanged.
 */
#include "lib/device.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <functional>
#include <iterator>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "support/fake_app.h"
#include "lib/stores/store_limits.h"
#include "support/files.h"
#include "support/ordinary_user.h"
#include "support/temp_dir.h"

using namespace veska;
using veska::testing::TempDir;
using veska::testing::read_text;
namespace fs = std::filesystem;

namespace {

// Turns each pair of hex digits into one byte; the i + 1 bound drops a trailing odd digit.
std::string from_hex(std::string_view hex) {
  std::string out;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
    out.push_back(static_cast<char>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16)));
  return out;
}

// Converts a hex signature to the base64url text that sign_message returns, so a known signature
// can be compared as text.
std::string signature_hex_to_text(std::string_view hex) {
  auto bytes = from_hex(hex);
  return base64url_encode(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
}

// Seals with a key of the test's own, never the user's keyring.
class DeviceTest : public ::testing::Test {
 protected:
  TempDir dir;
  // The test store key seals and unseals device.key for every test in this fixture.
  platform::StoreKey& store_key = veska::testing::test_store_key();
};

TEST_F(DeviceTest, LegacyPlainSeedSignsTheRfc8032SecondVector) {
  // A 32-byte file is read as a plain seed, and the expected text is the known signature of the
  // one-byte message under that seed.
  const std::string seed = from_hex("4ccd089b28ff96da9db6c346ec114e0f5b8a319f35aba624da8cf6ed4fb8a6fb");
  dir.write("device.key", seed);
  EXPECT_EQ(sign_message(dir.path(), store_key, "\x72").value(),
            signature_hex_to_text("92a009a9f0d4cab8720e820b5f642540a2b27b5416503f8fb3762223ebdb69da"
                                  "085ac1e43e15996e458f3613d0f11d8c387b2eaeb4302aeeb00d291612bb0c00"));
  // The plain seed is sealed in place: the same key, no longer in the clear.
  const std::string stored = read_text(dir.path() / "device.key");
  // The first signing rewrote the file in sealed form: it is no longer 32 bytes and no longer
  // holds the seed. The second signing must give the same signature and leave the file untouched.
  EXPECT_NE(stored.size(), 32u);
  EXPECT_EQ(stored.find(seed), std::string::npos);
  EXPECT_EQ(sign_message(dir.path(), store_key, "\x72").value(),
            signature_hex_to_text("92a009a9f0d4cab8720e820b5f642540a2b27b5416503f8fb3762223ebdb69da"
                                  "085ac1e43e15996e458f3613d0f11d8c387b2eaeb4302aeeb00d291612bb0c00"));
  EXPECT_EQ(read_text(dir.path() / "device.key"), stored);
}

TEST_F(DeviceTest, ContentThatGivesNoSeedIsReplacedBySealedKey) {
  // Sizes 0, 31, 33 and 64 surround 32, so none of them reads as a plain seed, and each is
  // replaced by a new sealed key.
  for (std::size_t size : {0u, 31u, 33u, 64u}) {
    const std::string content(size, '\x5a');
    dir.write("device.key", content);
    const std::string first = sign_message(dir.path(), store_key, "hello").value();
    const std::string stored = read_text(dir.path() / "device.key");
    EXPECT_NE(stored, content) << size;
    EXPECT_NE(stored.size(), 32u) << size;  // sealed, not plain
    // The new key stays: the same text signs the same way again.
    EXPECT_EQ(sign_message(dir.path(), store_key, "hello").value(), first) << size;
    EXPECT_EQ(read_text(dir.path() / "device.key"), stored) << size;
  }
}

TEST_F(DeviceTest, NewKeyIsSealedAtRest) {
  const DeviceKey key = load_or_create_device_key(dir.path(), store_key).value();
  const Ed25519Seed seed = key.seed();
  const std::string stored = read_text(dir.path() / "device.key");
  ASSERT_FALSE(stored.empty());
  EXPECT_NE(stored.size(), seed.size());
  EXPECT_EQ(stored.find(std::string(seed.begin(), seed.end())), std::string::npos);
  // Not even an 8-byte run of the seed appears in the file.
  for (std::size_t i = 0; i + 8 <= seed.size(); ++i) {
    EXPECT_EQ(stored.find(std::string(seed.begin() + i, seed.begin() + i + 8)), std::string::npos) << i;
  }
  // A second load must read the stored file back rather than make a new key.
  EXPECT_EQ(load_or_create_device_key(dir.path(), store_key).value().public_key(), key.public_key());
}

TEST_F(DeviceTest, FirstCallersRacingEndWithOneKey) {
  // Eight threads make the first call on an empty folder at once. The set must end with one public
  // key, so exactly one created key wins and every caller gets that key.
  constexpr int kCallers = 8;
  std::mutex mutex;
  std::set<Ed25519PublicKey> keys;
  std::vector<std::thread> threads;
  for (int i = 0; i < kCallers; ++i) {
    threads.emplace_back([&] {
      auto key = load_or_create_device_key(dir.path(), store_key).value();
      std::lock_guard lock(mutex);
      keys.insert(key.public_key());
    });
  }
  for (auto& thread : threads) thread.join();
  ASSERT_EQ(keys.size(), 1u);
  EXPECT_EQ(load_or_create_device_key(dir.path(), store_key).value().public_key(), *keys.begin());
}

TEST_F(DeviceTest, SignaturesAreUrlSafeAndVerify) {
  for (std::string_view message : {std::string_view(""), std::string_view("veska-heartbeat|d|1|{}"),
                                   std::string_view("\xC3\xA9t\xC3\xA9 \xE2\x9C\x93")}) {
    const std::string text = sign_message(dir.path(), store_key, message).value();
    // 64 signature bytes in unpadded base64url take ceil(64 × 4 / 3) = 86 characters, and none of
    // them is '+', '/' or '='.
    EXPECT_EQ(text.size(), 86u);
    EXPECT_EQ(text.find_first_of("+/="), std::string::npos);
    auto signature = base64url_decode(text);
    ASSERT_TRUE(signature.has_value());
    EXPECT_TRUE(ed25519_verify(*signature, message, load_or_create_device_key(dir.path(), store_key).value().public_key()));
  }
}

TEST_F(DeviceTest, AKeyThatCannotBeStoredServesTheWholeRun) {
  // A folder named device.key, and a data folder that is gone: nothing can be written.
  std::filesystem::create_directory(dir.path() / "device.key");
  // A directory named device.key cannot be replaced by a file, and a folder that does not exist
  // cannot hold one. In both cases a key is still made and reused for the whole run.
  for (const auto& data : {dir.path(), dir.path() / "gone"}) {
    ::testing::internal::CaptureStderr();
    const std::string first = sign_message(data, store_key, "x").value();
    const std::string second = sign_message(data, store_key, "x").value();
    const std::string log = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(first, second) << data;
    EXPECT_NE(log.find("device identity could not be saved"), std::string::npos) << log;
    EXPECT_NE(log.find((data / "device.key").string()), std::string::npos) << log;
    // Said once, not with every signature.
    EXPECT_EQ(log.find("could not be saved", log.find("could not be saved") + 1), std::string::npos) << log;
  }
  EXPECT_TRUE(std::filesystem::is_directory(dir.path() / "device.key"));
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "gone"));

  // Once the file can be written, the run's key is the one stored.
  const std::string signature = sign_message(dir.path(), store_key, "x").value();
  std::filesystem::remove(dir.path() / "device.key");
  EXPECT_EQ(sign_message(dir.path(), store_key, "x").value(), signature);
  EXPECT_TRUE(std::filesystem::is_regular_file(dir.path() / "device.key"));
}

TEST_F(DeviceTest, DeviceIdIsTrimmedAndMissingMeansUnregistered) {
  // With no device.id file the result is an empty optional, meaning unregistered. An empty or
  // blank file gives an empty string instead, and surrounding spaces and line endings are trimmed.
  EXPECT_EQ(read_device_id(dir.path()).value(), std::nullopt);
  for (auto [content, expected] : std::vector<std::pair<std::string, std::string>>{
           {"abc-123\n", "abc-123"}, {"  id \r\n", "id"}, {"", ""}, {" \n", ""}}) {
    dir.write("device.id", content);
    EXPECT_EQ(read_device_id(dir.path()).value(), expected) << content;
  }
}

// The ways an existing file can fail to read, each made on the file at `path`.
struct UnreadableCase {
  const char* name;
  std::function<void(const fs::path& path)> make;
};

std::vector<UnreadableCase> unreadable_cases() {
  // Each case breaks an existing file a different way: no permissions, content past
  // kMaxDeviceFileBytes, a FIFO, or a symlink to an endless device.
  return {
      {"mode 000", [](const fs::path& path) { fs::permissions(path, fs::perms::none); }},
      {"over its bound",
       [](const fs::path& path) { std::ofstream(path, std::ios::app) << std::string(kMaxDeviceFileBytes, 'x'); }},
      {"a FIFO",
       [](const fs::path& path) {
         fs::remove(path);
         ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
       }},
      {"a link to /dev/zero",
       [](const fs::path& path) {
         fs::remove(path);
         fs::create_symlink("/dev/zero", path);
       }},
  };
}

// What a test can compare of an entry before and after: its kind, mode, and
// its content's size and hash or its target.
std::string entry_state(const fs::path& path) {
  // symlink_status looks at the entry itself, so a link is recorded by its target and never
  // followed.
  const auto status = fs::symlink_status(path);
  std::string state = std::to_string(static_cast<int>(status.type())) + " " +
                      std::to_string(static_cast<int>(status.permissions())) + " ";
  if (fs::is_symlink(status)) return state + fs::read_symlink(path).string();
  if (!fs::is_regular_file(status)) return state;
  const std::string content = read_text(path);
  return state + std::to_string(content.size()) + " " + std::to_string(std::hash<std::string>{}(content));
}

TEST_F(DeviceTest, AKeyFileThatCannotBeReadFailsNamingItAndStays) {
  for (const auto& unreadable : unreadable_cases()) {
    TempDir data;
    const fs::path key_file = data / "device.key";
    // A valid sealed key is made first, so the file exists before it is broken.
    ASSERT_TRUE(load_or_create_device_key(data.path(), store_key).ok());
    unreadable.make(key_file);
    const std::string before = entry_state(key_file);
    // Mode 000 stops no one but root: the signing runs as another user then.
    const bool failed_naming_it = veska::testing::as_ordinary_user(data.path(), [&] {
      auto signature = sign_message(data.path(), store_key, "x");
      if (signature) return false;
      return signature.error().find(key_file.string()) != std::string::npos;
    });
    EXPECT_TRUE(failed_naming_it) << unreadable.name;
    // The broken entry is left exactly as it was and remains the only entry in the folder, so
    // nothing was set aside or created.
    EXPECT_EQ(entry_state(key_file), before) << unreadable.name;
    EXPECT_EQ(std::distance(fs::directory_iterator(data.path()), fs::directory_iterator()), 1) << unreadable.name;
  }
}

TEST_F(DeviceTest, WhiteSpaceAroundTheSealedSeedIsIgnored) {
  const std::string signature = sign_message(dir.path(), store_key, "x").value();
  const std::string sealed = read_text(dir / "device.key");
  // Spaces, tabs and line endings around the sealed text are ignored when reading, and reading
  // does not rewrite the edited file.
  for (const std::string& edited : {sealed + "\n", sealed + "\r\n", " \t" + sealed + "\n\n"}) {
    dir.write("device.key", edited);
    EXPECT_EQ(sign_message(dir.path(), store_key, "x").value(), signature) << edited;
    EXPECT_EQ(read_text(dir / "device.key"), edited);
  }
}

TEST_F(DeviceTest, AFileWithoutASeedIsKeptAsideBeforeItIsReplaced) {
  // Neither content gives a seed. Each is moved to a file whose name starts with
  // device.key.damaged- before a new key is written, and the log names that file.
  for (const std::string& content : {std::string(33, 'Z'), std::string("veska-protected:v1:AAAA")}) {
    TempDir data;
    data.write("device.key", content);
    ::testing::internal::CaptureStderr();
    ASSERT_TRUE(sign_message(data.path(), store_key, "x").ok());
    const std::string log = ::testing::internal::GetCapturedStderr();
    std::vector<std::string> aside;
    for (const auto& entry : fs::directory_iterator(data.path())) {
      if (entry.path().filename() != "device.key") aside.push_back(entry.path().filename().string());
    }
    ASSERT_EQ(aside.size(), 1u) << content;
    EXPECT_EQ(aside[0].rfind("device.key.damaged-", 0), 0u) << aside[0];
    EXPECT_EQ(read_text(data / aside[0]), content);
    EXPECT_NE(read_text(data / "device.key"), content);
    EXPECT_NE(log.find((data / aside[0]).string()), std::string::npos) << log;
  }
}

TEST_F(DeviceTest, ADeviceIdThatCannotBeReadIsAnErrorNamingIt) {
  auto cases = unreadable_cases();
  // Besides the key-file cases, device.id must be valid UTF-8, so a 0xff byte makes reading it
  // fail.
  cases.push_back({"not UTF-8", [](const fs::path& path) { std::ofstream(path) << "dev-\xff"; }});
  for (const auto& unreadable : cases) {
    TempDir data;
    const fs::path id_file = data.write("device.id", "dev-42\n");
    unreadable.make(id_file);
    const bool failed_naming_it = veska::testing::as_ordinary_user(data.path(), [&] {
      auto id = read_device_id(data.path());
      return !id && id.error().find(id_file.string()) != std::string::npos;
    });
    EXPECT_TRUE(failed_naming_it) << unreadable.name;
  }
}

}  // namespace
