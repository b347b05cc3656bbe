#include <turbojpeg.h>

#include <cstring>
#include <memory>

#include "thelib/image/codecs.h"

namespace thelib::image {

namespace {

struct TjFree {
  void operator()(void* handle) const { tjDestroy(handle); }
};

Error jpeg_error(void* handle) { return fail(std::string("Failed to decode JPEG: ") + tjGetErrorStr2(handle)); }

// Decodes straight into the image; libjpeg's warnings (stray bytes, odd markers) leave a usable
// picture and pass, but a file that ends early does not.
Status decompress(void* handle, std::string_view bytes, Image& image, int pixel_format) {
  const int rc = tjDecompress2(handle, ubytes(bytes), bytes.size(), image.data.data(), static_cast<int>(image.width),
                               0, static_cast<int>(image.height), pixel_format, 0);
  if (rc == 0) return {};
  if (tjGetErrorCode(handle) == TJERR_WARNING && std::strstr(tjGetErrorStr2(handle), "Premature end") == nullptr)
    return {};
  return jpeg_error(handle);
}

}  // namespace

Result<Image> decode_jpeg(std::string_view bytes) {
  std::unique_ptr<void, TjFree> handle(tjInitDecompress());
  if (!handle) return fail(std::string("Failed to decode JPEG: ") + tjGetErrorStr2(nullptr));
  int width = 0, height = 0, subsamp = 0, colorspace = 0;
  if (tjDecompressHeader3(handle.get(), ubytes(bytes), bytes.size(), &width, &height, &subsamp, &colorspace) != 0)
    return jpeg_error(handle.get());
  QM_TRY(check_pixel_count(static_cast<std::uint32_t>(width), static_cast<std::uint32_t>(height)));
  const auto w = static_cast<std::uint32_t>(width), h = static_cast<std::uint32_t>(height);

  if (colorspace == TJCS_GRAY) {
    QM_TRY_ASSIGN(image, Image::make(w, h, Layout::Grey8));
    QM_TRY(decompress(handle.get(), bytes, image, TJPF_GRAY));
    return image;
  }
  if (colorspace == TJCS_CMYK || colorspace == TJCS_YCCK) {
    // Print files: the inks come stored inverted (the Adobe convention libjpeg follows).
    QM_TRY_ASSIGN(cmyk, Image::make(w, h, Layout::Rgba8));
    QM_TRY(decompress(handle.get(), bytes, cmyk, TJPF_CMYK));
    QM_TRY_ASSIGN(image, Image::make(w, h, Layout::Rgb8));
    const std::size_t n = std::size_t{w} * h;
    for (std::size_t i = 0; i < n; ++i) {
      const unsigned k = cmyk.data[i * 4 + 3];
      for (int c = 0; c < 3; ++c) image.data[i * 3 + c] = static_cast<std::uint8_t>((cmyk.data[i * 4 + c] * k + 127) / 255);
    }
    return image;
  }
  QM_TRY_ASSIGN(image, Image::make(w, h, Layout::Rgb8));
  QM_TRY(decompress(handle.get(), bytes, image, TJPF_RGB));
  return image;
}

}  // namespace thelib::image
