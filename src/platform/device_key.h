#pragma once
#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace veska {

using Ed25519Seed = std::array<std::uint8_t, 32>;
using Ed25519PublicKey = std::array<std::uint8_t, 32>;
using Ed25519Signature = std::array<std::uint8_t, 64>;

// The device's Ed25519 key pair. Move-only; wipes its secret bytes when it goes.
class DeviceKey {
 public:
  static DeviceKey from_seed(const Ed25519Seed& seed);
  // A key from 32 bytes of the system's random source.
  static DeviceKey generate();

  DeviceKey(DeviceKey&& other) noexcept;
  DeviceKey& operator=(DeviceKey&& other) noexcept;
  DeviceKey(const DeviceKey&) = delete;
  DeviceKey& operator=(const DeviceKey&) = delete;
  ~DeviceKey();

  // Signs the bytes of `message` exactly as given.
  Ed25519Signature sign(std::string_view message) const;
  const Ed25519PublicKey& public_key() const { return public_key_; }
  // The 32-byte seed the pair derives from; the caller wipes its copy.
  Ed25519Seed seed() const;

 private:
  DeviceKey() = default;
  std::array<std::uint8_t, 64> secret_key_{};
  Ed25519PublicKey public_key_{};
};

// URL-safe base64 without padding (RFC 4648 section 5).
std::string base64url_encode(std::span<const std::uint8_t> bytes);
// Nothing when `text` is not URL-safe base64 without padding.
std::optional<std::vector<std::uint8_t>> base64url_decode(std::string_view text);

bool ed25519_verify(std::span<const std::uint8_t> signature, std::string_view message,
                    std::span<const std::uint8_t> public_key);

// Overwrites `bytes` in a way the compiler keeps.
void wipe_bytes(std::span<std::uint8_t> bytes);

}  // namespace veska
