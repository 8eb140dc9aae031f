#pragma once
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"
#include "lib/records/user_records.h"
#include "platform/device_key.h"
#include "platform/protect.h"

namespace veska {

inline constexpr std::string_view kDeviceKeyFile = "device.key";
inline constexpr std::string_view kDeviceIdFile = "device.id";

// The device's key from `device.key`: a sealed seed (ASCII white space around
// it ignored), or a plain 32-byte seed stored earlier (which is then sealed in
// place). A missing file, or one that holds no seed (empty, another size, a
// damaged seal), is replaced by a new random key, written sealed; a non-empty
// one is first kept aside beside it (replace_store_file). A file that is
// there but cannot be read (no permission, too large, a pipe or a device) is
// an error naming it, and stays: it may hold the registered identity. Callers
// in one process that find no key at the same moment all end with the same
// one. A new key that cannot be written (a full disk, say) serves the rest of
// the run, said once on standard error, and is written by the first later
// call that can. Fails, leaving the file alone, when the seed is sealed with a
// key other than this user's (the registered identity would be lost for good),
// and when the store key cannot be had to seal a new seed. Seeds are sealed
// with `store_key`.
Result<DeviceKey> load_or_create_device_key(const std::filesystem::path& data_dir, platform::StoreKey& store_key);

// The Ed25519 signature of the UTF-8 bytes of `message` with the device key,
// as URL-safe base64 without padding (86 characters).
Result<std::string> sign_message(const std::filesystem::path& data_dir, platform::StoreKey& store_key,
                                 std::string_view message);

// The trimmed text of `device.id`; nothing when there is no such file. An
// error naming it when it is there but cannot be read as UTF-8 text: the
// device may still be registered under it.
Result<std::optional<std::string>> read_device_id(const std::filesystem::path& data_dir);

// The device id and whether the device is registered: a readable `device.id`
// means registered, even an empty one; one that cannot be read is an error.
Result<DeviceInfo> get_device_info(const std::filesystem::path& data_dir);

}  // namespace veska
