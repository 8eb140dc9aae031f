/*
 * Serves the embedded, Brotli-compressed page files under the app's own scheme. serve_asset finds
 * a file by exact path, decompresses it on each request and labels it through content_type_for.
 * is_app_origin tells URIs of this origin from all others.
 */
#include "platform/shell_scheme.h"

#include <brotli/decode.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <optional>

namespace veska::platform {

namespace {

struct TypeByExtension {
  std::string_view extension;
  std::string_view type;
};

// Searched in order, by lower-cased extension including its dot.
constexpr std::array kContentTypes{
    TypeByExtension{".html", "text/html"},        TypeByExtension{".js", "text/javascript"},
    TypeByExtension{".mjs", "text/javascript"},   TypeByExtension{".css", "text/css"},
    TypeByExtension{".svg", "image/svg+xml"},     TypeByExtension{".png", "image/png"},
    TypeByExtension{".jpg", "image/jpeg"},        TypeByExtension{".jpeg", "image/jpeg"},
    TypeByExtension{".gif", "image/gif"},         TypeByExtension{".webp", "image/webp"},
    TypeByExtension{".ico", "image/x-icon"},      TypeByExtension{".json", "application/json"},
    TypeByExtension{".map", "application/json"},  TypeByExtension{".wasm", "application/wasm"},
    TypeByExtension{".woff", "font/woff"},        TypeByExtension{".woff2", "font/woff2"},
    TypeByExtension{".ttf", "font/ttf"},          TypeByExtension{".otf", "font/otf"},
    TypeByExtension{".txt", "text/plain"},
};

// Gives nullopt when the decoder cannot be created or the stream does not end in success,
// including input that stops mid-stream.
std::optional<std::string> decompress(const EmbeddedAsset& asset) {
  BrotliDecoderState* state = BrotliDecoderCreateInstance(nullptr, nullptr, nullptr);
  if (state == nullptr) return std::nullopt;
  std::string out;
  const uint8_t* next_in = asset.data;
  size_t available_in = asset.size;
  std::array<uint8_t, 64 * 1024> chunk{};
  BrotliDecoderResult result = BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT;
  // Each pass fills at most one 64 KiB chunk; the loop repeats while the decoder reports that its
  // output space ran out.
  while (result == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT) {
    uint8_t* next_out = chunk.data();
    size_t available_out = chunk.size();
    result = BrotliDecoderDecompressStream(state, &available_in, &next_in, &available_out, &next_out, nullptr);
    // chunk.size() minus available_out is the number of bytes this pass produced.
    out.append(reinterpret_cast<const char*>(chunk.data()), chunk.size() - available_out);
  }
  BrotliDecoderDestroyInstance(state);
  if (result != BROTLI_DECODER_RESULT_SUCCESS) return std::nullopt;
  return out;
}

}  // namespace

std::string_view content_type_for(std::string_view path) {
  const auto slash = path.rfind('/');
  // Only the last path segment is searched for a dot, so "/v1.2/readme" has no extension.
  const auto name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  const auto dot = name.rfind('.');
  if (dot != std::string_view::npos) {
    // Case is folded: "/img/Logo.PNG" gives ".png" and "image/png", while "a.tar.gz" gives ".gz",
    // which is unknown.
    std::string extension(name.substr(dot));
    std::transform(extension.begin(), extension.end(), extension.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    for (const auto& entry : kContentTypes)
      if (entry.extension == extension) return entry.type;
  }
  return "application/octet-stream";
}

SchemeResponse serve_asset(std::span<const EmbeddedAsset> assets, std::string_view path) {
  // An empty path and "/" both stand for the index file.
  if (path.empty() || path == "/") path = "/index.html";
  for (const auto& asset : assets) {
    if (path != asset.path) continue;
    auto body = decompress(asset);
    // A file that fails to decompress answers 500, not a truncated body.
    if (!body) return {500, "text/plain", "corrupt embedded file"};
    return {200, std::string(content_type_for(path)), std::move(*body)};
  }
  return {404, "text/plain", "not found"};
}

bool is_app_origin(std::string_view uri) {
  const std::string prefix = std::string(kAppOrigin);
  if (!uri.starts_with(prefix)) return false;
  const auto rest = uri.substr(prefix.size());
  return rest.empty() || rest.front() == '/' || rest.front() == '?' || rest.front() == '#';
}

}  // namespace veska::platform
