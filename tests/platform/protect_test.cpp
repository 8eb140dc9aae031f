#include "platform/protect.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "support/temp_dir.h"

namespace veska::platform {
namespace {

TEST(Protect, SealsAndOpensWithAPrivateKeyFile) {
  testing::TempDir dir;
  configure_protect({.use_secret_service = false, .key_file = dir / "config" / "store.key"});
  auto sealed = protect_text("sk-secret \u00e9");
  ASSERT_TRUE(sealed);
  EXPECT_TRUE(is_protected_text(*sealed));
  EXPECT_EQ(sealed->find("secret"), std::string::npos);
  EXPECT_NE(*protect_text("sk-secret \u00e9"), *sealed);  // a fresh nonce every time
  EXPECT_EQ(*unprotect_text(*sealed), "sk-secret \u00e9");
  EXPECT_EQ(*unprotect_text("plain value"), "plain value");

  struct stat info;
  ASSERT_EQ(::stat((dir / "config" / "store.key").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);

  // The key survives a restart (a fresh load from the file).
  configure_protect({.use_secret_service = false, .key_file = dir / "config" / "store.key"});
  EXPECT_EQ(*unprotect_text(*sealed), "sk-secret \u00e9");

  // Another user's key, or a damaged value, cannot open it.
  std::string tampered = *sealed;
  tampered.back() = tampered.back() == 'A' ? 'B' : 'A';
  EXPECT_FALSE(unprotect_text(tampered));
  configure_protect({.use_secret_service = false, .key_file = dir / "other.key"});
  EXPECT_FALSE(unprotect_text(*sealed));
}

}  // namespace
}  // namespace veska::platform
