#pragma once
// The one in-memory raster image of the media commands, and the raster-file functions they share.
// Decoders fill it in the layout the file has; the media commands read it only through
// width/height, to_rgba8() and pixel_rgba8(), never through its layout.
#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "thelib/files/file_io.h"
#include "thelib/result.h"

namespace thelib::image {

enum class Layout : std::uint8_t {
  Grey8,
  GreyAlpha8,
  Rgb8,
  Rgba8,
  Grey16,
  GreyAlpha16,
  Rgb16,
  Rgba16,
  RgbF32,
  RgbaF32,
};

// Every decoder refuses images above this many pixels instead of attempting the allocation.
inline constexpr std::uint64_t kMaxPixels = std::uint64_t{1} << 28;

unsigned channels_of(Layout layout);
unsigned bytes_per_sample_of(Layout layout);

using Rgba8 = std::array<std::uint8_t, 4>;

struct Image {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  Layout layout = Layout::Rgba8;
  // Rows top to bottom, tightly packed; 16-bit samples as native uint16_t, float samples as float.
  std::vector<std::uint8_t> data;

  // A zero-filled image; refuses sizes above kMaxPixels with a text naming the size.
  static Result<Image> make(std::uint32_t width, std::uint32_t height, Layout layout);

  unsigned channels() const { return channels_of(layout); }
  std::size_t row_bytes() const;
  // The image as 8-bit RGBA (16-bit samples rounded, floats clamped to 0..1 and scaled).
  Image to_rgba8() const;
  Rgba8 pixel_rgba8(std::uint32_t x, std::uint32_t y) const;
};

// Decodes a raster file; the decoder is chosen by the lower-cased extension, never by content.
Result<Image> load_image(const std::string& path);
// Writes the image as PNG at `path` with its extension replaced by "png" (or into the draft `out`
// is handed, meant for that path); answers the path written.
Result<std::string> save_image_with_png(const Image& image, const std::string& path, const Output& out = {});
// Rewrites a PNG losslessly, aiming at a smaller file; the output may be the input itself.
Result<std::string> png_optimize(const std::string& input_path, const std::string& output_path, const Output& out = {});

}  // namespace thelib::image
