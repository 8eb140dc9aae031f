#pragma once
#include <cstddef>
#include <span>

namespace veska::platform {

// One page file as stored in the executable, Brotli-compressed.
struct EmbeddedAsset {
  const char* path;  // "/index.html", "/assets/index-<hash>.js", ...
  const unsigned char* data;
  std::size_t size;
};

// The table generated at build time from dist/.
std::span<const EmbeddedAsset> embedded_assets();

}  // namespace veska::platform
