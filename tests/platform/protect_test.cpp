/*
 * Tests StoreKey sealing and opening of secret strings with a key file, or with the Secret Service
 * when a marker says so. Also tests check_values, which finds sealed values inside a larger text
 * and confirms that each opens with the current key.
 */
#include "platform/protect.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "support/scoped_env.h"
#include "support/temp_dir.h"

namespace veska::platform {
namespace {

TEST(Protect, SealsAndOpensWithAPrivateKeyFile) {
  testing::TempDir dir;
  StoreKey key({.use_secret_service = false, .key_file = dir / "config" / "store.key"});
  // A non-ASCII character checks that the text survives the round trip byte for byte.
  auto sealed = key.protect("sk-secret \u00e9");
  ASSERT_TRUE(sealed);
  EXPECT_TRUE(is_protected_text(*sealed));
  EXPECT_EQ(sealed->find("secret"), std::string::npos);
  EXPECT_NE(*key.protect("sk-secret \u00e9"), *sealed);  // a fresh nonce every time
  EXPECT_EQ(*key.unprotect(*sealed), "sk-secret \u00e9");
  // Text that was never sealed comes back from unprotect as it is.
  EXPECT_EQ(*key.unprotect("plain value"), "plain value");

  struct stat info;
  ASSERT_EQ(::stat((dir / "config" / "store.key").c_str(), &info), 0);
  // The key file is readable and writable by its owner only.
  EXPECT_EQ(info.st_mode & 0777, 0600u);

  // The key survives a restart (a fresh load from the file).
  StoreKey restarted({.use_secret_service = false, .key_file = dir / "config" / "store.key"});
  EXPECT_EQ(*restarted.unprotect(*sealed), "sk-secret \u00e9");

  // Another user's key, or a damaged value, cannot open it.
  std::string tampered = *sealed;
  // Flips the last character to a value different from the one it had, whatever it was, so the
  // sealed value no longer checks out.
  tampered.back() = tampered.back() == 'A' ? 'B' : 'A';
  EXPECT_FALSE(key.unprotect(tampered));
  StoreKey other({.use_secret_service = false, .key_file = dir / "other.key"});
  EXPECT_FALSE(other.unprotect(*sealed));
}

}  // namespace
}  // namespace veska::platform

namespace veska::platform {
namespace {

TEST(Protect, SealedValuesInsideATextMustOpenWithTheKey) {
  testing::TempDir dir;
  StoreKey right({.use_secret_service = false, .key_file = dir / "right" / "store.key"});
  const std::string sealed = *right.protect("sk-1");
  const std::string file = "{\n  \"apiKey\": \"" + sealed + "\",\n  \"note\": \"plain\"\n}";
  EXPECT_TRUE(right.check_values(file));

  StoreKey key({.use_secret_service = false, .key_file = dir / "other" / "store.key"});
  struct Case {
    const char* what;
    std::string text;
    bool opens;
  };
  const Case cases[] = {
      {"a value of the other key", file, false},
      {"plain text only", "{\"apiKey\":\"sk-plain\"}", true},
      {"too short for any key", "\"veska-protected:v1:AAAA\"", true},
      {"not base64 at all", "\"veska-protected:v1:!!!\"", true},
      {"a value of this key", "[\"" + *key.protect("x") + "\"]", true},
  };
  // Values that only look sealed, too short or not base64, count as plain and pass. Only a
  // well-formed value that fails to open with this key is refused, and the message names this
  // key's file.
  for (const auto& c : cases) {
    auto checked = key.check_values(c.text);
    EXPECT_EQ(checked.ok(), c.opens) << c.what;
    if (!checked.ok()) {
      EXPECT_EQ(checked.error(), "a protected value cannot be opened with the store key from the key file " +
                                     (dir / "other" / "store.key").string())
          << c.what;
    }
  }
}

TEST(Protect, AKeyKeptInTheSecretServiceIsNeverReplacedByAKeyFile) {
  // No Secret Service can answer on this address.
  testing::TempDir dir;
  testing::ScopedEnv no_bus("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + (dir / "no-bus").string());
  const auto key_file = dir / "config" / "store.key";
  std::filesystem::create_directories(key_file.parent_path());
  // An empty marker file beside the key file says the key lives in the Secret Service.
  std::ofstream(key_file.parent_path() / "store.key.in-secret-service") << "";

  StoreKey kept({.use_secret_service = true, .key_file = key_file});
  auto sealed = kept.protect("x");
  ASSERT_FALSE(sealed);
  EXPECT_TRUE(sealed.error().starts_with("the store key is kept in the Secret Service, which cannot be reached: "))
      << sealed.error();
  // A well-formed sealed value cannot be opened either while the service is unreachable.
  EXPECT_FALSE(kept.unprotect("veska-protected:v1:" + std::string(60, 'A')));
  // With the service unreachable, no key file is made in its place.
  EXPECT_FALSE(std::filesystem::exists(key_file));

  // Without the marker the key file is where the key lives.
  std::filesystem::remove(key_file.parent_path() / "store.key.in-secret-service");
  StoreKey fresh({.use_secret_service = true, .key_file = key_file});
  ASSERT_TRUE(fresh.protect("x"));
  // Without the marker, an unreachable service falls back to creating the key file.
  EXPECT_TRUE(std::filesystem::exists(key_file));
}

}  // namespace
}  // namespace veska::platform
