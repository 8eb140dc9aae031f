// The window icon, decoded from icons/32x32.png by the build: the pixels the
// drawing tool itself reads from that image.
#include "app/window_icon.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

namespace {

// The image as ImageMagick decodes it to 8-bit RGBA, a decoder other than the
// one under test; empty when it cannot run.
std::vector<std::uint8_t> decoded_by_the_drawing_tool(const std::string& image) {
  const std::string command = "convert '" + image + "' -depth 8 rgba:- 2>/dev/null";
  std::unique_ptr<FILE, int (*)(FILE*)> pipe(::popen(command.c_str(), "r"), ::pclose);
  std::vector<std::uint8_t> bytes;
  if (!pipe) return bytes;
  std::uint8_t buffer[4096];
  for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe.get())) > 0;) bytes.insert(bytes.end(), buffer, buffer + n);
  return bytes;
}

TEST(WindowIcon, IsTheImagesPixels) {
  const auto built = veska::window_icon_rgba();
  ASSERT_EQ(built.size(), static_cast<std::size_t>(veska::kWindowIconSize * veska::kWindowIconSize * 4));
  const auto expected = decoded_by_the_drawing_tool(std::string(VESKA_SOURCE_DIR) + "/icons/32x32.png");
  ASSERT_EQ(expected.size(), built.size()) << "ImageMagick's convert (scripts/setup.sh installs it) did not decode the image";
  EXPECT_TRUE(std::equal(built.begin(), built.end(), expected.begin()));
  // Corners clear, the middle opaque: a square with rounded corners.
  EXPECT_EQ(built[3], 0);
  const std::size_t middle = (veska::kWindowIconSize / 2 * veska::kWindowIconSize + veska::kWindowIconSize / 2) * 4;
  EXPECT_EQ(built[middle + 3], 255);
}

}  // namespace
