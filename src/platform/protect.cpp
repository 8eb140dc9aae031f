#include "platform/protect.h"

#include <libsecret/secret.h>
#include <sodium.h>
#include <sys/stat.h>

#include <array>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <type_traits>
#include <vector>

#include "build_settings.h"
#include "platform/exclusive_file.h"
#include "platform/files.h"
#include "platform/os_error.h"

namespace veska::platform {
namespace {

constexpr std::string_view kPrefix = "veska-protected:v1:";
using Key = std::array<unsigned char, crypto_aead_xchacha20poly1305_ietf_KEYBYTES>;
static_assert(std::is_same_v<Key, std::array<unsigned char, 32>>, "StoreKey holds the cipher's key");
constexpr std::size_t kSealOverhead =
    crypto_aead_xchacha20poly1305_ietf_NPUBBYTES + crypto_aead_xchacha20poly1305_ietf_ABYTES;

// A loaded key with where it came from, for error texts: "the Secret Service"
// or "the key file <path>".
using LoadedKey = std::pair<Key, std::string>;

constexpr std::string_view kSecretService = "the Secret Service";
// Beside the key file: says the key lives in the Secret Service, so a start
// that cannot reach it fails instead of making a second key.
constexpr std::string_view kSecretServiceMarker = "store.key.in-secret-service";

// A key file holds a few dozen characters; anything far larger is damaged.
constexpr std::size_t kMaxKeyFileBytes = std::size_t{64} << 10;

std::string key_file_text(const std::filesystem::path& path) { return "the key file " + path.string(); }

std::string to_base64(const unsigned char* data, std::size_t size) {
  const int variant = sodium_base64_VARIANT_URLSAFE_NO_PADDING;
  std::string out(sodium_base64_encoded_len(size, variant), '\0');
  sodium_bin2base64(out.data(), out.size(), data, size, variant);
  out.resize(out.size() - 1);  // the terminating NUL
  return out;
}

std::optional<std::vector<unsigned char>> from_base64(std::string_view text) {
  std::vector<unsigned char> out(text.size());
  std::size_t size = 0;
  if (sodium_base642bin(out.data(), out.size(), text.data(), text.size(), nullptr, &size, nullptr,
                        sodium_base64_VARIANT_URLSAFE_NO_PADDING) != 0)
    return std::nullopt;
  out.resize(size);
  return out;
}

std::optional<Key> key_from_text(std::string_view text) {
  auto bytes = from_base64(text);
  if (!bytes || bytes->size() != Key{}.size()) return std::nullopt;
  Key key;
  std::copy(bytes->begin(), bytes->end(), key.begin());
  return key;
}

const SecretSchema* secret_schema() {
  static const std::string name = std::string(build::kIdentifier) + ".StoreKey";
  static const SecretSchema schema = {
      name.c_str(),
      SECRET_SCHEMA_NONE,
      {{"purpose", SECRET_SCHEMA_ATTRIBUTE_STRING}, {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}},
      0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
  return &schema;
}

// A Secret Service that is there but did not answer in time: a keyring
// waiting on its unlock prompt. Unlike a missing service, that is no reason
// to keep the key anywhere else.
bool is_unanswered(const GError* error) {
  if (error->domain == G_IO_ERROR) return error->code == G_IO_ERROR_TIMED_OUT;
  if (error->domain == G_DBUS_ERROR) {
    return error->code == G_DBUS_ERROR_NO_REPLY || error->code == G_DBUS_ERROR_TIMEOUT ||
           error->code == G_DBUS_ERROR_TIMED_OUT;
  }
  return false;
}

struct Lookup {
  // The stored key text, empty when the Secret Service answers but holds no
  // key yet; absent when it cannot be reached.
  std::optional<std::string> text;
  std::string error;
  bool unanswered = false;
};

Lookup secret_service_lookup() {
  GError* error = nullptr;
  gchar* found = secret_password_lookup_sync(secret_schema(), nullptr, &error, "purpose", "store-key", nullptr);
  if (error != nullptr) {
    Lookup failed{.error = error->message != nullptr ? error->message : "no answer", .unanswered = is_unanswered(error)};
    g_error_free(error);
    return failed;
  }
  if (found == nullptr) return {.text = std::string()};
  Lookup lookup{.text = std::string(found)};
  secret_password_free(found);
  return lookup;
}

enum class Stored { Yes, No, Unanswered };

Stored secret_service_store(const std::string& key_text) {
  GError* error = nullptr;
  gboolean stored = secret_password_store_sync(secret_schema(), SECRET_COLLECTION_DEFAULT, "Veska store key",
                                               key_text.c_str(), nullptr, &error, "purpose", "store-key", nullptr);
  const bool unanswered = error != nullptr && is_unanswered(error);
  if (error != nullptr) g_error_free(error);
  if (stored != FALSE) return Stored::Yes;
  return unanswered ? Stored::Unanswered : Stored::No;
}

void make_private_folder(const std::filesystem::path& folder) {
  std::error_code ignored;
  std::filesystem::create_directories(folder, ignored);
  ::chmod(folder.c_str(), 0700);
}

// Reads the key file, or creates it (0600, in a 0700 folder) holding `fresh`.
Result<LoadedKey> key_file_key(const std::filesystem::path& path, const std::string& fresh_text) {
  if (path.empty()) return make_error("no folder for the store key (HOME is not set)");
  auto existing = read_file(path, kMaxKeyFileBytes);
  if (existing) {
    auto key = key_from_text(*existing);
    if (!key) return make_error("the store key file " + path.string() + " is damaged");
    return LoadedKey{*key, key_file_text(path)};
  }
  if (entry_exists(path)) return make_error("the store key file " + path.string() + " cannot be read: " + existing.error());
  make_private_folder(path.parent_path());
  // Another process never sees a half-written key, and the first one to
  // create it wins.
  auto created = create_file_exclusively(path, fresh_text);
  if (!created) return std::move(created).take_error();
  if (*created == CreateOutcome::AlreadyExists) return key_file_key(path, fresh_text);
  return LoadedKey{*key_from_text(fresh_text), key_file_text(path)};
}

Result<LoadedKey> load_key(const ProtectOptions& options) {
  if (sodium_init() < 0) return make_error("the crypto library could not start");
  Key fresh;
  randombytes_buf(fresh.data(), fresh.size());
  const std::string fresh_text = to_base64(fresh.data(), fresh.size());
  const auto& path = options.key_file;

  // A key file from an earlier run without a Secret Service keeps its values readable.
  if ((!path.empty() && entry_exists(path)) || !options.use_secret_service) return key_file_key(path, fresh_text);
  const auto marker = path.empty() ? std::filesystem::path() : path.parent_path() / kSecretServiceMarker;
  const bool kept_there = !marker.empty() && entry_exists(marker);
  auto lookup = secret_service_lookup();
  if (!lookup.text) {
    if (lookup.unanswered) {
      return make_error("the Secret Service did not answer (" + lookup.error +
                        "); its keyring may be waiting to be unlocked, try again once it is");
    }
    // A new key here would not open what the one in the service sealed.
    if (kept_there)
      return make_error("the store key is kept in the Secret Service, which cannot be reached: " + lookup.error);
    return key_file_key(path, fresh_text);
  }
  const std::optional<std::string>& stored = lookup.text;
  if (!stored->empty()) {
    auto key = key_from_text(*stored);
    if (!key) return make_error("the store key in the Secret Service is damaged");
    if (!kept_there && !marker.empty()) {
      make_private_folder(marker.parent_path());
      (void)write_file(marker, "");
    }
    return LoadedKey{*key, std::string(kSecretService)};
  }
  if (kept_there) {
    return make_error("the store key is missing from the Secret Service, where " + marker.string() +
                      " says it is kept");
  }
  // The marker goes first: once the key is in the service, no later start may
  // make another one.
  if (!marker.empty()) {
    make_private_folder(marker.parent_path());
    if (!write_file(marker, "")) return key_file_key(path, fresh_text);
  }
  const Stored stored_now = secret_service_store(fresh_text);
  if (stored_now == Stored::Yes) return LoadedKey{fresh, std::string(kSecretService)};
  if (!marker.empty()) (void)remove_file_if_exists(marker);
  // The next fetch looks again, and finds the key should the store have
  // gone through after all.
  if (stored_now == Stored::Unanswered) {
    return make_error("the Secret Service did not answer while the store key was being kept there; its keyring may be "
                      "waiting to be unlocked, try again once it is");
  }
  return key_file_key(path, fresh_text);
}

}  // namespace

std::filesystem::path store_key_file(const std::optional<std::string>& config_home,
                                     const std::optional<std::string>& home) {
  std::filesystem::path base;
  if (config_home && !config_home->empty() && config_home->front() == '/') {
    base = *config_home;
  } else if (home) {
    base = std::filesystem::path(*home) / ".config";
  }
  if (base.empty()) return {};
  return base / build::kIdentifier / "store.key";
}

struct StoreKey::Fetch {
  std::mutex mutex;
  std::condition_variable finished;
  bool running = false;
  std::optional<Key> key;
  // Where the key came from, for error texts: "the Secret Service" or "the
  // key file <path>".
  std::string key_store;
  // Why the last fetch failed; the next use fetches again.
  std::string error;
};

StoreKey::StoreKey(ProtectOptions options) : options_(std::move(options)), fetch_(std::make_shared<Fetch>()) {}

Result<std::pair<StoreKey::Key, std::string>> StoreKey::key() {
  std::unique_lock lock(fetch_->mutex);
  if (fetch_->key) return std::pair{*fetch_->key, fetch_->key_store};
  if (!fetch_->running) {
    // Off the caller's thread: the Secret Service may hold a call for as long
    // as its keyring waits to be unlocked, and the caller must not.
    try {
      std::thread([fetch = fetch_, options = options_] {
        auto loaded = load_key(options);
        std::lock_guard done(fetch->mutex);
        if (loaded) {
          fetch->key = loaded->first;
          fetch->key_store = std::move(loaded->second);
        } else {
          fetch->error = loaded.error();
        }
        fetch->running = false;
        fetch->finished.notify_all();
      }).detach();
    } catch (const std::system_error& error) {
      return make_error(std::string("the store key could not be fetched: ") + error.what());
    }
    fetch_->running = true;
  }
  if (!fetch_->finished.wait_for(lock, options_.key_wait, [&] { return !fetch_->running; })) {
    const auto waited = options_.key_wait.count();
    return make_error("the keyring did not answer within " +
                      (waited % 1000 == 0 ? std::to_string(waited / 1000) + " s" : std::to_string(waited) + " ms") +
                      " (it may be waiting to be unlocked); the store key is still being fetched, try again");
  }
  if (fetch_->key) return std::pair{*fetch_->key, fetch_->key_store};
  return make_error(fetch_->error);
}

void remove_stale_key_temp_files(const std::filesystem::path& key_file, std::chrono::seconds min_age) {
  if (key_file.empty()) return;
  const std::string prefixes[] = {temp_file_prefix(key_file.filename().string()),
                                  temp_file_prefix(kSecretServiceMarker)};
  remove_stale_temp_files(key_file.parent_path(), prefixes, min_age);
}

bool is_protected_text(std::string_view stored) { return stored.substr(0, kPrefix.size()) == kPrefix; }

bool holds_protected_text(std::string_view text) { return text.find(kPrefix) != std::string_view::npos; }

Result<std::string> StoreKey::protect(std::string_view plain) {
  auto loaded = key();
  if (!loaded) return std::move(loaded).take_error();
  const Key* key = &loaded->first;
  std::vector<unsigned char> sealed(crypto_aead_xchacha20poly1305_ietf_NPUBBYTES + plain.size() +
                                    crypto_aead_xchacha20poly1305_ietf_ABYTES);
  unsigned char* nonce = sealed.data();
  randombytes_buf(nonce, crypto_aead_xchacha20poly1305_ietf_NPUBBYTES);
  unsigned long long cipher_size = 0;
  crypto_aead_xchacha20poly1305_ietf_encrypt(
      sealed.data() + crypto_aead_xchacha20poly1305_ietf_NPUBBYTES, &cipher_size,
      reinterpret_cast<const unsigned char*>(plain.data()), plain.size(),
      reinterpret_cast<const unsigned char*>(kPrefix.data()), kPrefix.size(), nullptr, nonce, key->data());
  return std::string(kPrefix) + to_base64(sealed.data(), crypto_aead_xchacha20poly1305_ietf_NPUBBYTES + cipher_size);
}

Result<std::string> StoreKey::unprotect(std::string_view stored) {
  if (!is_protected_text(stored)) return std::string(stored);
  auto sealed = from_base64(stored.substr(kPrefix.size()));
  const std::size_t overhead = kSealOverhead;
  if (!sealed || sealed->size() < overhead) return make_error("a protected value is damaged");
  auto loaded = key();
  if (!loaded) return std::move(loaded).take_error();
  const Key* key = &loaded->first;
  std::string plain(sealed->size() - overhead, '\0');
  unsigned long long plain_size = 0;
  if (crypto_aead_xchacha20poly1305_ietf_decrypt(
          reinterpret_cast<unsigned char*>(plain.data()), &plain_size, nullptr,
          sealed->data() + crypto_aead_xchacha20poly1305_ietf_NPUBBYTES,
          sealed->size() - crypto_aead_xchacha20poly1305_ietf_NPUBBYTES,
          reinterpret_cast<const unsigned char*>(kPrefix.data()), kPrefix.size(), sealed->data(), key->data()) != 0)
    return make_error("a protected value cannot be opened with the store key from " + loaded->second);
  plain.resize(plain_size);
  return plain;
}

Status StoreKey::check_values(std::string_view text) {
  const auto is_base64 = [](char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
  };
  for (auto at = text.find(kPrefix); at != std::string_view::npos; at = text.find(kPrefix, at + 1)) {
    auto end = at + kPrefix.size();
    while (end < text.size() && is_base64(text[end])) ++end;
    const auto body = text.substr(at + kPrefix.size(), end - at - kPrefix.size());
    auto sealed = from_base64(body);
    if (!sealed || sealed->size() < kSealOverhead) continue;
    if (auto opened = unprotect(text.substr(at, end - at)); !opened) return std::move(opened).take_error();
  }
  return ok_status();
}

}  // namespace veska::platform
