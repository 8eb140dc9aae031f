#include "lib/device.h"

#include <algorithm>
#include <cerrno>
#include <map>
#include <mutex>

#include "lib/stores/store_file.h"
#include "lib/stores/store_limits.h"
#include "lib/stores/store_lock.h"
#include "platform/exclusive_file.h"
#include "platform/files.h"
#include "platform/log.h"
#include "platform/protect.h"

namespace veska {

namespace fs = std::filesystem;

namespace {

// The error for a device file that is there but cannot be read.
Error unreadable(const fs::path& path, const std::string& reason) {
  return make_error(path.string() + " cannot be read: " + reason + " (the file is left unchanged)");
}

// The content of the key file; nothing when there is none, or a folder in
// its place (which no new key can be written over either).
Result<std::optional<std::string>> read_key_file(const fs::path& path) {
  auto bytes = platform::read_file(path, kMaxDeviceFileBytes);
  if (bytes) return std::optional<std::string>(std::move(bytes).value());
  if (bytes.os_code() == ENOENT || platform::is_folder(path)) return std::optional<std::string>();
  return unreadable(path, bytes.error());
}

bool is_trimmed_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

std::string_view trim_space(std::string_view text) {
  while (!text.empty() && is_trimmed_space(text.front())) text.remove_prefix(1);
  while (!text.empty() && is_trimmed_space(text.back())) text.remove_suffix(1);
  return text;
}

// The sealed text a key file holds, without the line end a hand edit or a
// restore leaves; nothing when it holds no sealed text (a plain seed's bytes
// are never trimmed).
std::optional<std::string_view> sealed_text(std::string_view content) {
  const std::string_view trimmed = trim_space(content);
  if (!platform::is_protected_text(trimmed)) return std::nullopt;
  return trimmed;
}

void wipe_text(std::string& text) { wipe_bytes(std::span(reinterpret_cast<std::uint8_t*>(text.data()), text.size())); }

// The seed a key file holds: a sealed seed, or a plain one of exactly 32 bytes
// written before seeds were sealed; nothing for any other content. An error
// when the content is sealed with a key other than this user's: the file must
// then stay, since the right key still opens it.
Result<std::optional<Ed25519Seed>> seed_from_content(platform::StoreKey& store_key, const std::string& content) {
  std::string opened;
  const auto sealed = sealed_text(content);
  if (sealed) {
    if (auto checked = store_key.check_values(*sealed); !checked) {
      return make_error(std::string(kDeviceKeyFile) + ": " + checked.error() + " (the file is left unchanged)");
    }
    auto plain = store_key.unprotect(*sealed);
    if (!plain) return std::optional<Ed25519Seed>();
    opened = std::move(plain).value();
  }
  const std::string& bytes = sealed ? opened : content;
  std::optional<Ed25519Seed> seed;
  if (bytes.size() == Ed25519Seed{}.size()) {
    seed.emplace();
    std::copy(bytes.begin(), bytes.end(), seed->begin());
  }
  wipe_text(opened);
  return seed;
}

// Keys this process made for a data folder but could not store, by folder;
// under the key file's lock. Never destroyed: a task may still sign while
// the process ends.
std::map<fs::path, Ed25519Seed>& unsaved_keys() {
  static auto* keys = new std::map<fs::path, Ed25519Seed>;
  return *keys;
}

Result<std::string> seal_seed(platform::StoreKey& store_key, const Ed25519Seed& seed) {
  return store_key.protect(std::string_view(reinterpret_cast<const char*>(seed.data()), seed.size()));
}

// The key a key file's content holds: nothing when it holds none, an error
// when it is sealed with a key other than this user's. A plain seed from
// before sealing keeps working and is sealed now, so the secret does not stay
// on disk in the clear; a failure to do so leaves it be.
Result<std::optional<DeviceKey>> stored_key(platform::StoreKey& store_key, const fs::path& path,
                                            const std::string& content) {
  auto seed = seed_from_content(store_key, content);
  if (!seed) return std::move(seed).take_error();
  if (!*seed) return std::optional<DeviceKey>();
  auto key = DeviceKey::from_seed(**seed);
  if (!sealed_text(content)) {
    if (auto sealed = seal_seed(store_key, **seed)) (void)platform::write_file(path, *sealed);
  }
  wipe_bytes(**seed);
  return std::optional<DeviceKey>(std::move(key));
}

// Writes the new sealed key over a file that held none, keeping what it
// held aside first: it may be the user's to mend.
Status replace_seedless_file(const fs::path& path, const std::string& sealed, const std::string& old) {
  return replace_store_file(path, sealed, old.empty() ? ok_status() : Status(make_error("it holds no device key")));
}

}  // namespace

Result<DeviceKey> load_or_create_device_key(const fs::path& data_dir, platform::StoreKey& store_key) {
  // Serialises this process's callers; the exclusive creation below settles a
  // race with another process.
  std::lock_guard lock(store_lock(kDeviceKeyFile));
  const fs::path path = data_dir / kDeviceKeyFile;
  auto read = read_key_file(path);
  if (!read) return std::move(read).take_error();
  std::optional<std::string> content = std::move(read).value();
  if (content) {
    auto stored = stored_key(store_key, path, *content);
    if (!stored) {
      wipe_text(*content);
      return std::move(stored).take_error();
    }
    if (*stored) {
      wipe_text(*content);
      unsaved_keys().erase(data_dir);
      return std::move(**stored);
    }
  }

  // No key on disk: the one this run could not store before, or a new one.
  auto unsaved = unsaved_keys().find(data_dir);
  DeviceKey key = unsaved != unsaved_keys().end() ? DeviceKey::from_seed(unsaved->second) : DeviceKey::generate();
  Ed25519Seed seed = key.seed();
  auto sealed = seal_seed(store_key, seed);
  wipe_bytes(seed);
  // Without the store key no identity is made that could not be kept.
  if (!sealed) return std::move(sealed).take_error();

  Status saved = ok_status();
  if (!content) {
    auto created = platform::create_file_exclusively(path, *sealed);
    if (created && *created == platform::CreateOutcome::AlreadyExists) {
      // Someone else made the key first: theirs is the device's key.
      auto theirs = read_key_file(path);
      if (!theirs) return std::move(theirs).take_error();
      if (*theirs) {
        auto their_key = stored_key(store_key, path, **theirs);
        if (!their_key) {
          wipe_text(**theirs);
          return std::move(their_key).take_error();
        }
        if (*their_key) {
          wipe_text(**theirs);
          unsaved_keys().erase(data_dir);
          return std::move(**their_key);
        }
      }
      saved = replace_seedless_file(path, *sealed, theirs->value_or(std::string()));
      if (*theirs) wipe_text(**theirs);
    } else if (!created) {
      saved = std::move(created).take_error();
    }
  } else {
    saved = replace_seedless_file(path, *sealed, *content);
    wipe_text(*content);
  }

  if (saved) {
    unsaved_keys().erase(data_dir);
  } else if (unsaved == unsaved_keys().end()) {
    // A new identity with every signature would be worse than one that lasts
    // as long as this run: keep it, and try to store it again next time.
    unsaved_keys().emplace(data_dir, key.seed());
    platform::log_line("the device identity could not be saved to " + path.string() + ": " + saved.error() +
                       "; this run keeps one key, which is lost when it ends");
  }
  return key;
}

Result<std::string> sign_message(const fs::path& data_dir, platform::StoreKey& store_key, std::string_view message) {
  auto key = load_or_create_device_key(data_dir, store_key);
  if (!key) return std::move(key).take_error();
  return base64url_encode(key->sign(message));
}

Result<std::optional<std::string>> read_device_id(const fs::path& data_dir) {
  const fs::path path = data_dir / kDeviceIdFile;
  auto bytes = platform::read_text_file(path, kMaxDeviceFileBytes);
  if (!bytes) {
    if (bytes.os_code() == ENOENT) return std::optional<std::string>();
    return unreadable(path, bytes.error());
  }
  return std::optional<std::string>(trim_space(*bytes));
}

Result<DeviceInfo> get_device_info(const fs::path& data_dir) {
  auto id = read_device_id(data_dir);
  if (!id) return std::move(id).take_error();
  DeviceInfo info;
  if (*id) {
    info.deviceId = std::move(**id);
    info.registered = true;
  } else {
    info.deviceId = "unregistered";
  }
  return info;
}

}  // namespace veska
