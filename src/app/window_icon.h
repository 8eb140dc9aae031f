#pragma once
#include <cstdint>
#include <span>

namespace veska {

inline constexpr int kWindowIconSize = 32;

// The default window icon as raw RGBA pixels, row by row.
std::span<const std::uint8_t> window_icon_rgba();

}  // namespace veska
