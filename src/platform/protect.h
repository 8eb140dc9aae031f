#pragma once
// Secrets at rest: values sealed with XChaCha20-Poly1305 under a per-user master
// key. The key comes from the desktop's Secret Service, or, where there is
// none, from a key file readable only by the user. Values stored in plain text
// before protection existed are still read unchanged.
#include <array>
#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "base/result.h"

namespace veska::platform {

struct ProtectOptions {
  // Look for (and keep) the master key in the Secret Service.
  bool use_secret_service = true;
  // The fallback key file (see store_key_file); empty when there is no folder
  // for it.
  std::filesystem::path key_file;
  // How long a use of the key waits while it is being fetched. A Secret
  // Service that does not answer (a keyring waiting on its unlock prompt) can
  // take minutes; the use then fails, saying so, and the fetch goes on, so a
  // later use finds the key.
  std::chrono::milliseconds key_wait{10'000};
};

// `$XDG_CONFIG_HOME/<identifier>/store.key`, or `$HOME/.config/...` when
// XDG_CONFIG_HOME is unset or relative; empty without either.
std::filesystem::path store_key_file(const std::optional<std::string>& config_home,
                                     const std::optional<std::string>& home);

// The master key of one configuration, loaded on first use (on a thread of its
// own, waited for at most `key_wait`) and kept for the life of the object. The application holds one (in AppState, built from the
// host's configuration) and hands it to every store that seals; tests make
// their own on temporary folders. Safe to use from any thread.
class StoreKey {
 public:
  explicit StoreKey(ProtectOptions options);
  StoreKey(const StoreKey&) = delete;
  StoreKey& operator=(const StoreKey&) = delete;

  const ProtectOptions& options() const { return options_; }

  // The sealed form of `plain`, a printable text safe to store in JSON.
  Result<std::string> protect(std::string_view plain);

  // The plain value of a stored text: sealed values are opened (an error when
  // that fails), any other text is a plain value from before and comes back as is.
  Result<std::string> unprotect(std::string_view stored);

  // Whether the sealed values found anywhere inside `text` (a whole store file,
  // say) open with this key; the error of the first one that does not. Such a
  // file must not be replaced: the right key may still open it. Values too
  // malformed for any key to open are passed over.
  Status check_values(std::string_view text);

 private:
  using Key = std::array<unsigned char, 32>;
  // The key and where it came from, loading it the first time.
  Result<std::pair<Key, std::string>> key();

  // Shared with the thread that fetches the key, which may outlive the object.
  struct Fetch;

  const ProtectOptions options_;
  std::shared_ptr<Fetch> fetch_;
};

// Removes what making `key_file` or its Secret Service marker left behind in
// the key file's folder when cut short (see remove_stale_temp_files).
void remove_stale_key_temp_files(const std::filesystem::path& key_file, std::chrono::seconds min_age);

bool is_protected_text(std::string_view stored);

// Whether a sealed value appears anywhere in `text` (a whole store file, say):
// reading such a file needs the store key.
bool holds_protected_text(std::string_view text);

}  // namespace veska::platform
