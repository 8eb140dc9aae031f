#pragma once
// The private scheme that serves the embedded page: veska://localhost/<path>.
#include <span>
#include <string>
#include <string_view>

#include "platform/embedded_assets.h"

namespace veska::platform {

inline constexpr std::string_view kAppScheme = "veska";
inline constexpr std::string_view kAppOrigin = "veska://localhost";

struct SchemeResponse {
  int status = 200;
  std::string content_type;
  std::string body;
};

// The content type for a file name, by extension; "application/octet-stream"
// for an unknown one.
std::string_view content_type_for(std::string_view path);

// Answers a request path ("/index.html"; "/" means the index) from the
// embedded table: the decompressed file, or 404 for an unknown path.
SchemeResponse serve_asset(std::span<const EmbeddedAsset> assets, std::string_view path);

// Whether `uri` belongs to the app's own origin (scheme "veska", host
// "localhost", no port or user info).
bool is_app_origin(std::string_view uri);

}  // namespace veska::platform
