// QOI: a 14-byte header, then one operation after another until every pixel is known. The end
// marker is not required (some writers leave it out); pixel data that ends early is an error.
#include <array>
#include <cstring>

#include "thelib/image/codecs.h"

namespace thelib::image {

namespace {

Error qoi_error(std::string_view why) { return fail("Failed to decode QOI: " + std::string(why)); }

// The longest run one byte codes: a file shorter than its pixel count over this cannot be whole.
constexpr std::uint64_t kLongestRun = 62;

unsigned slot(const std::array<std::uint8_t, 4>& px) { return (px[0] * 3u + px[1] * 5u + px[2] * 7u + px[3] * 11u) % 64; }

}  // namespace

Result<Image> decode_qoi(std::string_view bytes) {
  if (bytes.size() < 14 || std::memcmp(bytes.data(), "qoif", 4) != 0) return qoi_error("not a QOI file");
  const auto* p = ubytes(bytes);
  const std::uint32_t width = be32(p + 4), height = be32(p + 8);
  const unsigned channels = p[12];
  if (width == 0 || height == 0 || p[13] > 1) return qoi_error("invalid header");
  QM_TRY(check_pixel_count(width, height));
  if (channels != 3 && channels != 4) return qoi_error("invalid channel count");
  const std::uint64_t pixels = std::uint64_t{width} * height;
  // Refused before the pixels are allocated.
  if (bytes.size() - 14 < (pixels + kLongestRun - 1) / kLongestRun) return qoi_error("pixel data too short");

  QM_TRY_ASSIGN(image, Image::make(width, height, channels == 4 ? Layout::Rgba8 : Layout::Rgb8));
  std::array<std::array<std::uint8_t, 4>, 64> seen{};
  std::array<std::uint8_t, 4> px{0, 0, 0, 255};
  const unsigned char* in = p + 14;
  const unsigned char* const end = p + bytes.size();
  std::uint8_t* out = image.data.data();
  unsigned run = 0;
  for (std::uint64_t i = 0; i < pixels; ++i, out += channels) {
    if (run > 0) {
      --run;
    } else {
      if (in == end) return qoi_error("pixel data too short");
      const unsigned op = *in++;
      const std::size_t operands = op == 0xfe ? 3 : op == 0xff ? 4 : (op & 0xc0) == 0x80 ? 1 : 0;
      if (static_cast<std::size_t>(end - in) < operands) return qoi_error("pixel data too short");
      if (op == 0xfe || op == 0xff) {
        std::memcpy(px.data(), in, operands);
      } else if ((op & 0xc0) == 0x00) {
        px = seen[op];
      } else if ((op & 0xc0) == 0x40) {
        px[0] = static_cast<std::uint8_t>(px[0] + ((op >> 4) & 3) - 2);
        px[1] = static_cast<std::uint8_t>(px[1] + ((op >> 2) & 3) - 2);
        px[2] = static_cast<std::uint8_t>(px[2] + (op & 3) - 2);
      } else if ((op & 0xc0) == 0x80) {
        const int dg = static_cast<int>(op & 0x3f) - 32;
        px[0] = static_cast<std::uint8_t>(px[0] + dg - 8 + ((*in >> 4) & 0x0f));
        px[1] = static_cast<std::uint8_t>(px[1] + dg);
        px[2] = static_cast<std::uint8_t>(px[2] + dg - 8 + (*in & 0x0f));
      } else {
        run = op & 0x3f;
      }
      in += operands;
      seen[slot(px)] = px;
    }
    std::memcpy(out, px.data(), channels);
  }
  return image;
}

}  // namespace thelib::image
