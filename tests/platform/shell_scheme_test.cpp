/*
 * Tests the handler that serves embedded web assets and the check for the app's own origin. The
 * content type comes from a path's extension. Brotli-compressed embedded files are served
 * decompressed with status 200. Paths not in the table get 404, and a file that fails to
 * decompress gets 500. The compress helper builds the embedded bytes at test time, so each case
 * can compare the served body with the plain text.
 */
#include "platform/shell_scheme.h"

#include <brotli/encode.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace veska::platform;

namespace {

// Compresses with Brotli's default quality and window. size starts as the library's worst-case
// bound plus slack, the encoder overwrites it with the real length, and the resize trims the
// buffer to that length.
std::vector<unsigned char> compress(const std::string& text) {
  size_t size = BrotliEncoderMaxCompressedSize(text.size()) + 16;
  std::vector<unsigned char> out(size);
  EXPECT_TRUE(BrotliEncoderCompress(BROTLI_DEFAULT_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, text.size(),
                                    reinterpret_cast<const uint8_t*>(text.data()), &size, out.data()));
  out.resize(size);
  return out;
}

}  // namespace

TEST(ShellScheme, ContentTypesByExtension) {
  // Extension matching ignores case (".PNG" gives image/png). An unknown or absent extension falls
  // back to application/octet-stream, and a dot in a folder name ("/dir.v2/file") is not taken as
  // the file's extension.
  const std::pair<const char*, const char*> cases[] = {
      {"/index.html", "text/html"},
      {"/assets/index-D0ccDave.js", "text/javascript"},
      {"/assets/index-Dlr-DG31.css", "text/css"},
      {"/brand/veska-wordmark-white.svg", "image/svg+xml"},
      {"/icon.PNG", "image/png"},
      {"/data.json", "application/json"},
      {"/font.woff2", "font/woff2"},
      {"/archive.bin", "application/octet-stream"},
      {"/no-extension", "application/octet-stream"},
      {"/dir.v2/file", "application/octet-stream"},
  };
  for (const auto& [path, type] : cases) EXPECT_EQ(content_type_for(path), type) << path;
}

TEST(ShellScheme, ServesDecompressedFilesAndRefusesUnknownPaths) {
  const std::string html = "<!doctype html><html lang=\"en\"><title>Veska</title></html>";
  const std::string script(200000, 'x');  // larger than one decoder chunk
  const auto html_bytes = compress(html);
  const auto script_bytes = compress(script);
  const EmbeddedAsset assets[] = {
      {"/index.html", html_bytes.data(), html_bytes.size()},
      {"/assets/index-abc.js", script_bytes.data(), script_bytes.size()},
  };

  // "/" and the empty path both resolve to "/index.html" and get the same body and type.
  for (const char* path : {"/index.html", "/", ""}) {
    const auto index = serve_asset(assets, path);
    EXPECT_EQ(index.status, 200) << path;
    EXPECT_EQ(index.content_type, "text/html");
    EXPECT_EQ(index.body, html);
  }
  const auto js = serve_asset(assets, "/assets/index-abc.js");
  EXPECT_EQ(js.status, 200);
  EXPECT_EQ(js.content_type, "text/javascript");
  EXPECT_EQ(js.body, script);

  // Lookup is exact, with no normalising. Different case, a bare folder with a trailing slash, a
  // missing leading slash and a ".." segment all miss the table.
  for (const char* path : {"/missing.js", "/INDEX.HTML", "/assets/", "index.html", "/../index.html"}) {
    EXPECT_EQ(serve_asset(assets, path).status, 404) << path;
  }
}

TEST(ShellScheme, CorruptEmbeddedFileIsAServerError) {
  // These bytes do not decompress, so the handler reports a server error rather than 404 or an
  // empty 200.
  const unsigned char garbage[] = {0xff, 0x00, 0x12, 0x34};
  const EmbeddedAsset assets[] = {{"/index.html", garbage, sizeof garbage}};
  EXPECT_EQ(serve_asset(assets, "/index.html").status, 500);
}

TEST(ShellScheme, AppOrigin) {
  // Only scheme veska with host exactly localhost and no port passes, with or without a path, and
  // also with a query straight after the host. A host that merely begins with localhost, an
  // explicit port, another host or any other scheme is refused.
  const std::pair<const char*, bool> cases[] = {
      {"veska://localhost/index.html", true},
      {"veska://localhost/", true},
      {"veska://localhost", true},
      {"veska://localhost?x=1", true},
      {"veska://localhost.evil.com/index.html", false},
      {"veska://localhost:8080/", false},
      {"veska://other/index.html", false},
      {"https://localhost/", false},
      {"file:///etc/passwd", false},
      {"data:text/html,hi", false},
      {"javascript:alert(1)", false},
      {"about:blank", false},
  };
  for (const auto& [uri, expected] : cases) EXPECT_EQ(is_app_origin(uri), expected) << uri;
}
