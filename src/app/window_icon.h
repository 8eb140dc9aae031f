#pragma once
#include <cstdint>
#include <span>

namespace veska {

inline constexpr int kWindowIconSize = 32;

// The default window icon as raw RGBA pixels, row by row: icons/32x32.png,
// decoded when the host is built (cmake/WindowIcon.cmake).
std::span<const std::uint8_t> window_icon_rgba();

}  // namespace veska
