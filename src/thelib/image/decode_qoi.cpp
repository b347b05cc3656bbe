#define QOI_IMPLEMENTATION
#define QOI_NO_STDIO
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wsign-compare"
#include <qoi.h>
#pragma GCC diagnostic pop

#include <climits>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "thelib/image/codecs.h"

namespace thelib::image {

Result<Image> decode_qoi(std::string_view bytes) {
  // The header is read here first, so that the size cap applies before qoi.h allocates.
  if (bytes.size() < 14 + 8 || std::memcmp(bytes.data(), "qoif", 4) != 0)
    return fail("Failed to decode QOI: not a QOI file");
  if (bytes.size() > INT_MAX) return fail("Failed to decode QOI: file too large");
  const auto* p = ubytes(bytes);
  QM_TRY(check_pixel_count(be32(p + 4), be32(p + 8)));
  const int channels = p[12];
  if (channels != 3 && channels != 4) return fail("Failed to decode QOI: invalid channel count");
  qoi_desc desc{};
  std::unique_ptr<void, decltype(&std::free)> pixels(
      qoi_decode(bytes.data(), static_cast<int>(bytes.size()), &desc, channels), &std::free);
  if (!pixels) return fail("Failed to decode QOI: invalid header");
  QM_TRY_ASSIGN(image, Image::make(desc.width, desc.height, channels == 4 ? Layout::Rgba8 : Layout::Rgb8));
  std::memcpy(image.data.data(), pixels.get(), image.data.size());
  return image;
}

}  // namespace thelib::image
