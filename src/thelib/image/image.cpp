/*
 * Gives each Layout its channel count and sample width, allocates zero-filled images under the
 * pixel cap, and turns any layout into 8-bit RGBA. make sizes its buffer from the two layout
 * tables. sample8 reads one sample by its byte width and narrows it to 8 bits. pixel_at widens one
 * to four channels into RGBA, and to_rgba8 and pixel_rgba8 are both built on it.
 */
#include "thelib/image/image.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include <fmt/format.h>

#include "thelib/image/codecs.h"
#include "thelib/platform/memory.h"

namespace thelib::image {

unsigned channels_of(Layout layout) {
  switch (layout) {
    case Layout::Grey8:
    case Layout::Grey16:
      return 1;
    case Layout::GreyAlpha8:
    case Layout::GreyAlpha16:
      return 2;
    case Layout::Rgb8:
    case Layout::Rgb16:
    case Layout::RgbF32:
      return 3;
    case Layout::Rgba8:
    case Layout::Rgba16:
    case Layout::RgbaF32:
      return 4;
  }
  // Reached only for a value outside the enumerators; the function below falls back to 1 in the
  // same case.
  return 4;
}

unsigned bytes_per_sample_of(Layout layout) {
  switch (layout) {
    case Layout::Grey8:
    case Layout::GreyAlpha8:
    case Layout::Rgb8:
    case Layout::Rgba8:
      return 1;
    case Layout::Grey16:
    case Layout::GreyAlpha16:
    case Layout::Rgb16:
    case Layout::Rgba16:
      return 2;
    case Layout::RgbF32:
    case Layout::RgbaF32:
      return 4;
  }
  return 1;
}

Status check_pixel_count(std::uint64_t width, std::uint64_t height) {
  // Both factors are below 2^32, so the product cannot overflow 64 bits.
  if (width * height > kMaxPixels)
    return fail(fmt::format("Image too large: {} x {} pixels (the limit is {} pixels)", width, height, kMaxPixels));
  return {};
}

void resize_pixels(std::vector<std::uint8_t>& buffer, std::size_t size) {
  // A buffer of 8 MiB or more that must grow drops its old storage first. The reserve then makes
  // one fresh allocation whose start can be advised for huge pages. Smaller sizes simply resize.
  if (size >= (std::size_t{8} << 20) && buffer.capacity() < size) {
    buffer.clear();
    buffer.shrink_to_fit();
    buffer.reserve(size);
    memory::advise_huge_pages(buffer.data(), size);
  }
  // New bytes are value-initialised to zero, which gives make its zero-filled image, since its
  // buffer starts empty.
  buffer.resize(size);
}

Result<Image> Image::make(std::uint32_t width, std::uint32_t height, Layout layout) {
  QM_TRY(check_pixel_count(width, height));
  Image image;
  image.width = width;
  image.height = height;
  image.layout = layout;
  // Below the pixel cap the byte count fits easily in 64 bits (2^28 x 16 bytes).
  const std::size_t size = std::uint64_t{width} * height * channels_of(layout) * bytes_per_sample_of(layout);
  resize_pixels(image.data, size);
  return image;
}

std::size_t Image::row_bytes() const {
  return std::size_t{width} * channels() * bytes_per_sample_of(layout);
}

namespace {

// Rounds to the nearest value: 32768 gives (8355840 + 32767) / 65535 = 128, and 65535 gives 255.
std::uint8_t from16(std::uint16_t v) { return static_cast<std::uint8_t>((v * 255u + 32767u) / 65535u); }

std::uint8_t from_float(float v) {
  // The negated comparison also sends NaN to 0.
  if (!(v > 0.0f)) return 0;  // also NaN
  if (v >= 1.0f) return 255;
  // For example, 0.5 gives 127.5, which lround takes to 128.
  return static_cast<std::uint8_t>(std::lround(v * 255.0f));
}

// Sample `c` of pixel `i` as 8 bits.
std::uint8_t sample8(const Image& image, std::size_t i, unsigned c) {
  // Index of the sample; the byte offset below multiplies it by the sample's width.
  const std::size_t at = i * image.channels() + c;
  switch (bytes_per_sample_of(image.layout)) {
    case 1:
      return image.data[at];
    case 2: {
      std::uint16_t v;
      std::memcpy(&v, image.data.data() + at * 2, 2);
      return from16(v);
    }
    default: {
      float v;
      std::memcpy(&v, image.data.data() + at * 4, 4);
      return from_float(v);
    }
  }
}

// Grey is copied into R, G and B, and layouts without alpha come out opaque.
Rgba8 pixel_at(const Image& image, std::size_t i) {
  switch (image.channels()) {
    case 1: {
      const std::uint8_t g = sample8(image, i, 0);
      return {g, g, g, 255};
    }
    case 2: {
      const std::uint8_t g = sample8(image, i, 0);
      return {g, g, g, sample8(image, i, 1)};
    }
    case 3:
      return {sample8(image, i, 0), sample8(image, i, 1), sample8(image, i, 2), 255};
    default:
      return {sample8(image, i, 0), sample8(image, i, 1), sample8(image, i, 2), sample8(image, i, 3)};
  }
}

}  // namespace

Image Image::to_rgba8() const {
  Image out;
  out.width = width;
  out.height = height;
  out.layout = Layout::Rgba8;
  // An image already in Rgba8 is copied as it stands, with no per-pixel pass.
  if (layout == Layout::Rgba8) {
    out.data = data;
    return out;
  }
  const std::size_t n = std::size_t{width} * height;
  out.data.resize(n * 4);
  for (std::size_t i = 0; i < n; ++i) {
    const Rgba8 p = pixel_at(*this, i);
    std::memcpy(out.data.data() + i * 4, p.data(), 4);
  }
  return out;
}

Rgba8 Image::pixel_rgba8(std::uint32_t x, std::uint32_t y) const {
  // Pixels are stored row-major, so the index is y × width + x.
  return pixel_at(*this, std::size_t{y} * width + x);
}

}  // namespace thelib::image
