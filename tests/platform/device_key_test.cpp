/*
 * Checks that a device key built from a fixed seed gives the expected public key and signature,
 * that verification accepts that signature only for the signed message, and that the key returns
 * the seed it was built from. It also checks the unpadded URL-safe base64 helpers, including the
 * text lengths of a generated key's public key and signature.
 */
#include "platform/device_key.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Turns each pair of hex digits into one byte. The loop needs both characters of a pair, so a
// trailing odd digit is dropped.
std::vector<std::uint8_t> from_hex(std::string_view hex) {
  std::vector<std::uint8_t> out;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
    out.push_back(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16));
  return out;
}

TEST(DeviceKey, Rfc8032SecondVector) {
  auto seed_bytes = from_hex("4ccd089b28ff96da9db6c346ec114e0f5b8a319f35aba624da8cf6ed4fb8a6fb");
  veska::Ed25519Seed seed;
  // The hex above has 64 digits, so the copy writes 32 bytes into the seed.
  std::copy(seed_bytes.begin(), seed_bytes.end(), seed.begin());
  auto key = veska::DeviceKey::from_seed(seed);
  auto public_key = from_hex("3d4017c3e843895a92b70aa74d1b7ebc9c982ccf2ec4968cc0cd55f12af4660c");
  EXPECT_TRUE(std::equal(public_key.begin(), public_key.end(), key.public_key().begin()));
  auto signature = key.sign("\x72");
  auto expected = from_hex(
      "92a009a9f0d4cab8720e820b5f642540a2b27b5416503f8fb3762223ebdb69da"
      "085ac1e43e15996e458f3613d0f11d8c387b2eaeb4302aeeb00d291612bb0c00");
  EXPECT_TRUE(std::equal(expected.begin(), expected.end(), signature.begin()));
  EXPECT_TRUE(veska::ed25519_verify(signature, "\x72", key.public_key()));
  // The same signature over a message that differs by one byte must be rejected.
  EXPECT_FALSE(veska::ed25519_verify(signature, "\x73", key.public_key()));
  // seed() gives back exactly what from_seed was given, so the key can be rebuilt from a stored
  // seed.
  EXPECT_EQ(key.seed(), seed);
}

TEST(DeviceKey, Base64UrlWithoutPadding) {
  const std::vector<std::uint8_t> bytes = {0xfb, 0xff, 0xbf, 0x00};
  // Worked example: fb ff bf splits into the 6-bit values 62, 63, 62, 63, which are '-' and '_' in
  // the URL alphabet. The last byte, 00, becomes "AA", and no '=' follows.
  EXPECT_EQ(veska::base64url_encode(bytes), "-_-_AA");
  EXPECT_EQ(veska::base64url_decode("-_-_AA"), bytes);
  // Decoding is strict: padding and the standard alphabet's '+' and '/' are both refused.
  EXPECT_EQ(veska::base64url_decode("-_-_AA=="), std::nullopt);
  EXPECT_EQ(veska::base64url_decode("+/+/AA"), std::nullopt);
  EXPECT_EQ(veska::base64url_encode({}), "");
  auto key = veska::DeviceKey::generate();
  // 43 characters is the unpadded length for 32 bytes: 256 bits at 6 bits per character is 42.67,
  // rounded up.
  EXPECT_EQ(veska::base64url_encode(key.public_key()).size(), 43u);
  // Likewise, 64 bytes is 512 bits, which needs 85.33 and so 86 characters.
  EXPECT_EQ(veska::base64url_encode(key.sign("")).size(), 86u);
}

}  // namespace
