/*
 * Wraps libsodium for the device's Ed25519 key pair, URL-safe unpadded base64 and detached
 * signature checks. Each factory and free function except wipe_bytes first calls ensure_sodium,
 * which initialises the library once per process. sign and seed skip that call, since a DeviceKey
 * only comes from those factories. DeviceKey keeps libsodium's 64-byte secret key, from which
 * seed() recovers the seed, beside the public key. Moves copy both and zero the source's secret.
 */
#include "platform/device_key.h"

#include <sodium.h>

#include <cstdlib>
#include <utility>

namespace veska {

namespace {

void ensure_sodium() {
  // sodium_init is safe to call from several threads and more than once.
  static const bool ready = [] {
    if (sodium_init() < 0) std::abort();
    return true;
  }();
  (void)ready;
}

}  // namespace

DeviceKey DeviceKey::from_seed(const Ed25519Seed& seed) {
  ensure_sodium();
  DeviceKey key;
  // Derivation is deterministic, so the same seed always restores the same pair.
  crypto_sign_ed25519_seed_keypair(key.public_key_.data(), key.secret_key_.data(), seed.data());
  return key;
}

DeviceKey DeviceKey::generate() {
  ensure_sodium();
  Ed25519Seed seed;
  randombytes_buf(seed.data(), seed.size());
  DeviceKey key = from_seed(seed);
  wipe_bytes(seed);
  return key;
}

DeviceKey::DeviceKey(DeviceKey&& other) noexcept
    : secret_key_(other.secret_key_), public_key_(other.public_key_) {
  // The source keeps its public key; only its secret is zeroed.
  wipe_bytes(other.secret_key_);
}

DeviceKey& DeviceKey::operator=(DeviceKey&& other) noexcept {
  if (this != &other) {
    secret_key_ = other.secret_key_;
    public_key_ = other.public_key_;
    wipe_bytes(other.secret_key_);
  }
  return *this;
}

DeviceKey::~DeviceKey() { wipe_bytes(secret_key_); }

Ed25519Signature DeviceKey::sign(std::string_view message) const {
  Ed25519Signature signature;
  crypto_sign_ed25519_detached(signature.data(), nullptr, reinterpret_cast<const unsigned char*>(message.data()),
                               message.size(), secret_key_.data());
  return signature;
}

Ed25519Seed DeviceKey::seed() const {
  Ed25519Seed seed;
  crypto_sign_ed25519_sk_to_seed(seed.data(), secret_key_.data());
  return seed;
}

std::string base64url_encode(std::span<const std::uint8_t> bytes) {
  ensure_sodium();
  constexpr int kVariant = sodium_base64_VARIANT_URLSAFE_NO_PADDING;
  // The length counts the NUL that bin2base64 writes, and the resize drops it: 32 bytes give 43
  // characters.
  std::string text(sodium_base64_ENCODED_LEN(bytes.size(), kVariant), '\0');
  sodium_bin2base64(text.data(), text.size(), bytes.data(), bytes.size(), kVariant);
  text.resize(text.find('\0'));
  return text;
}

std::optional<std::vector<std::uint8_t>> base64url_decode(std::string_view text) {
  ensure_sodium();
  // Three bytes per four characters, plus one: 43 characters give 33 bytes, trimmed to the 32
  // decoded.
  std::vector<std::uint8_t> bytes(text.size() * 3 / 4 + 1);
  std::size_t length = 0;
  const char* end = nullptr;
  // With an end pointer given, decoding can stop early at a stray character and still succeed, so
  // the end must reach the text's end.
  if (sodium_base642bin(bytes.data(), bytes.size(), text.data(), text.size(), nullptr, &length, &end,
                        sodium_base64_VARIANT_URLSAFE_NO_PADDING) != 0 ||
      end != text.data() + text.size()) {
    return std::nullopt;
  }
  bytes.resize(length);
  return bytes;
}

bool ed25519_verify(std::span<const std::uint8_t> signature, std::string_view message,
                    std::span<const std::uint8_t> public_key) {
  ensure_sodium();
  if (signature.size() != crypto_sign_BYTES || public_key.size() != crypto_sign_PUBLICKEYBYTES) return false;
  return crypto_sign_ed25519_verify_detached(signature.data(), reinterpret_cast<const unsigned char*>(message.data()),
                                             message.size(), public_key.data()) == 0;
}

void wipe_bytes(std::span<std::uint8_t> bytes) { sodium_memzero(bytes.data(), bytes.size()); }

}  // namespace veska
