#pragma once
// The largest store files the host reads. No file the app writes comes near
// them; a larger one is read as damaged instead of being loaded whole, which
// would hold every command (or run out of memory) for a file no one can use.
#include <cstddef>

namespace veska {

// The JSON stores: settings, usage, providers, agents, organisation,
// Telegram, schedules and the connector list.
inline constexpr std::size_t kMaxStoreFileBytes = std::size_t{16} << 20;
// memory.md: the assistant uses only its last few thousand characters.
inline constexpr std::size_t kMaxMemoryFileBytes = std::size_t{1} << 20;
// device.key and device.id, a few dozen bytes each.
inline constexpr std::size_t kMaxDeviceFileBytes = std::size_t{64} << 10;

}  // namespace veska
