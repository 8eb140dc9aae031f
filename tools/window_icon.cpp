// Build tool: decodes the window icon's image (icons/32x32.png) and writes a C++
// source holding its pixels as raw RGBA, 8 bits a sample, row by row (see
// app/window_icon.h), so the host itself needs no image decoder for it.
#include <png.h>

#include <cstdio>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "app/window_icon.h"

namespace {

// 16-bit samples to 8 bits as the drawing tool (ImageMagick 6, see
// scripts/make_icons.sh) reduces them, so the window shows the pixels it
// would give: a colour v / 257 rounded down, an alpha through its opacity
// (65535 - v) the same way.
unsigned colour_to_eight_bits(unsigned sample) { return sample / 257; }
unsigned alpha_to_eight_bits(unsigned sample) { return 255 - (65535 - sample) / 257; }

struct Image {
  int width = 0;
  int height = 0;
  std::vector<unsigned char> rgba;  // width * height * 4
};

// Any PNG: palettes and low bit depths expanded, grey made RGB, a missing alpha opaque.
bool read_png(const char* path, Image& image, std::string& error) {
  std::unique_ptr<FILE, int (*)(FILE*)> file(std::fopen(path, "rb"), std::fclose);
  if (!file) {
    error = "cannot be opened";
    return false;
  }
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png != nullptr ? png_create_info_struct(png) : nullptr;
  if (info == nullptr) {
    png_destroy_read_struct(&png, nullptr, nullptr);
    error = "out of memory";
    return false;
  }
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_read_struct(&png, &info, nullptr);
    error = "is not a readable PNG";
    return false;
  }
  png_init_io(png, file.get());
  png_read_png(png, info, PNG_TRANSFORM_EXPAND, nullptr);
  image.width = static_cast<int>(png_get_image_width(png, info));
  image.height = static_cast<int>(png_get_image_height(png, info));
  const int type = png_get_color_type(png, info);
  const int depth = png_get_bit_depth(png, info);
  const int channels = png_get_channels(png, info);
  png_bytepp rows = png_get_rows(png, info);
  const bool grey = (type & PNG_COLOR_MASK_COLOR) == 0;
  const bool alpha = (type & PNG_COLOR_MASK_ALPHA) != 0;
  image.rgba.clear();
  for (int y = 0; y < image.height; ++y) {
    for (int x = 0; x < image.width; ++x) {
      unsigned samples[4] = {0, 0, 0, 255};
      for (int c = 0; c < channels; ++c) {
        const png_bytep at = rows[y] + (x * channels + c) * (depth / 8);
        const bool is_alpha = alpha && c == channels - 1;
        const unsigned wide = (at[0] << 8) | at[1];
        samples[c] = depth != 16 ? at[0] : is_alpha ? alpha_to_eight_bits(wide) : colour_to_eight_bits(wide);
      }
      if (grey) {
        samples[3] = alpha ? samples[1] : 255;
        samples[1] = samples[2] = samples[0];
      } else if (!alpha) {
        samples[3] = 255;
      }
      for (unsigned sample : samples) image.rgba.push_back(static_cast<unsigned char>(sample));
    }
  }
  png_destroy_read_struct(&png, &info, nullptr);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s ICON.png OUTPUT.cpp\n", argv[0]);
    return 2;
  }
  Image image;
  std::string error;
  if (!read_png(argv[1], image, error)) {
    std::fprintf(stderr, "%s %s\n", argv[1], error.c_str());
    return 1;
  }
  if (image.width != veska::kWindowIconSize || image.height != veska::kWindowIconSize) {
    std::fprintf(stderr, "%s: expected %dx%d pixels, found %dx%d\n", argv[1], veska::kWindowIconSize,
                 veska::kWindowIconSize, image.width, image.height);
    return 1;
  }

  std::string text = "// Generated at build time from " + std::string(argv[1]) + "; do not edit.\n";
  text += "#include \"app/window_icon.h\"\n\nnamespace veska {\n\nnamespace {\n";
  text += "const std::uint8_t kPixels[kWindowIconSize * kWindowIconSize * 4] = {\n";
  for (std::size_t i = 0; i < image.rgba.size(); ++i) {
    text += std::to_string(image.rgba[i]) + (i % 16 == 15 ? ",\n" : ",");
  }
  text += "};\n}  // namespace\n\nstd::span<const std::uint8_t> window_icon_rgba() { return kPixels; }\n\n";
  text += "}  // namespace veska\n";

  std::ofstream out(argv[2], std::ios::binary | std::ios::trunc);
  out << text;
  out.close();
  if (!out) {
    std::fprintf(stderr, "%s: cannot write %s\n", argv[0], argv[2]);
    return 1;
  }
  return 0;
}
