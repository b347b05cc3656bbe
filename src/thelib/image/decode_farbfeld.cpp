#include <cstring>

#include "thelib/image/codecs.h"

namespace thelib::image {

// "farbfeld", width and height as big-endian 32-bit numbers, then RGBA with 16-bit big-endian
// samples, rows top to bottom.
Result<Image> decode_farbfeld(std::string_view bytes) {
  if (bytes.size() < 16 || std::memcmp(bytes.data(), "farbfeld", 8) != 0)
    return fail("Failed to decode farbfeld: not a farbfeld file");
  const auto* p = ubytes(bytes);
  const std::uint32_t width = be32(p + 8), height = be32(p + 12);
  QM_TRY(check_pixel_count(width, height));
  if (bytes.size() - 16 < std::uint64_t{width} * height * 8) return fail("Failed to decode farbfeld: truncated pixel data");
  QM_TRY_ASSIGN(image, Image::make(width, height, Layout::Rgba16));
  const std::size_t n = image.data.size() / 2;
  for (std::size_t i = 0; i < n; ++i) {
    const std::uint16_t v = be16(p + 16 + i * 2);
    std::memcpy(image.data.data() + i * 2, &v, 2);
  }
  return image;
}

}  // namespace thelib::image
