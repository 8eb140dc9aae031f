#include "lib/device.h"

#include <algorithm>
#include <mutex>

#include "platform/exclusive_file.h"
#include "platform/files.h"
#include "platform/protect.h"

namespace veska {

namespace fs = std::filesystem;

namespace {

std::mutex& device_key_mutex() {
  static std::mutex mutex;
  return mutex;
}

std::optional<std::string> read_bytes(const fs::path& path) {
  auto bytes = platform::read_file(path);
  if (!bytes) return std::nullopt;
  return std::move(bytes).value();
}

void wipe_text(std::string& text) { wipe_bytes(std::span(reinterpret_cast<std::uint8_t*>(text.data()), text.size())); }

// The seed a key file holds: a sealed seed, or a plain one of exactly 32 bytes
// written before seeds were sealed.
std::optional<Ed25519Seed> seed_from_content(const std::string& content) {
  std::string opened;
  if (platform::is_protected_text(content)) {
    auto plain = platform::unprotect_text(content);
    if (!plain) return std::nullopt;
    opened = std::move(plain).value();
  }
  const std::string& bytes = platform::is_protected_text(content) ? opened : content;
  std::optional<Ed25519Seed> seed;
  if (bytes.size() == Ed25519Seed{}.size()) {
    seed.emplace();
    std::copy(bytes.begin(), bytes.end(), seed->begin());
  }
  wipe_text(opened);
  return seed;
}

std::optional<std::string> seal_seed(const Ed25519Seed& seed) {
  auto sealed = platform::protect_text(std::string_view(reinterpret_cast<const char*>(seed.data()), seed.size()));
  if (!sealed) return std::nullopt;
  return std::move(sealed).value();
}

bool is_trimmed_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

}  // namespace

DeviceKey load_or_create_device_key(const fs::path& data_dir) {
  // Serialises this process's callers; the exclusive creation below settles a
  // race with another process.
  std::lock_guard lock(device_key_mutex());
  const fs::path path = data_dir / kDeviceKeyFile;
  std::optional<std::string> content = read_bytes(path);
  if (content) {
    if (auto seed = seed_from_content(*content)) {
      auto key = DeviceKey::from_seed(*seed);
      // A plain seed from before sealing keeps working and is sealed now, so
      // the secret does not stay on disk in the clear. A failure leaves it be.
      if (!platform::is_protected_text(*content)) {
        if (auto sealed = seal_seed(*seed)) (void)platform::write_file(path, *sealed);
      }
      wipe_bytes(*seed);
      wipe_text(*content);
      return key;
    }
  }

  DeviceKey key = DeviceKey::generate();
  Ed25519Seed seed = key.seed();
  std::optional<std::string> sealed = seal_seed(seed);
  wipe_bytes(seed);
  // Without a sealed form the key is used once and the seed never touches the disk.
  if (!sealed) return key;

  if (!content) {
    auto created = platform::create_file_exclusively(path, *sealed);
    if (!created || *created == platform::CreateOutcome::Created) return key;
    // Someone else made the key first: theirs is the device's key.
    if (auto theirs = read_bytes(path)) {
      if (auto their_seed = seed_from_content(*theirs)) {
        auto their_key = DeviceKey::from_seed(*their_seed);
        wipe_bytes(*their_seed);
        return their_key;
      }
    }
  }
  // A failed write is ignored: the new key serves this call all the same.
  (void)platform::write_file(path, *sealed);
  return key;
}

std::string sign_message(const fs::path& data_dir, std::string_view message) {
  const DeviceKey key = load_or_create_device_key(data_dir);
  return base64url_encode(key.sign(message));
}

std::optional<std::string> read_device_id(const fs::path& data_dir) {
  auto bytes = platform::read_text_file(data_dir / kDeviceIdFile);
  if (!bytes) return std::nullopt;
  std::string_view text(*bytes);
  while (!text.empty() && is_trimmed_space(text.front())) text.remove_prefix(1);
  while (!text.empty() && is_trimmed_space(text.back())) text.remove_suffix(1);
  return std::string(text);
}

DeviceInfo get_device_info(const fs::path& data_dir) {
  DeviceInfo info;
  if (auto id = read_device_id(data_dir)) {
    info.deviceId = std::move(*id);
    info.registered = true;
  } else {
    info.deviceId = "unregistered";
  }
  return info;
}

}  // namespace veska
