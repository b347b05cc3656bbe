#include <algorithm>
#include <cstring>
#include <exception>
#include <vector>

#include <Iex.h>
#include <OpenEXR/ImfChannelList.h>
#include <OpenEXR/ImfHeader.h>
#include <OpenEXR/ImfIO.h>
#include <OpenEXR/ImfRgbaFile.h>

#include "thelib/image/codecs.h"

namespace thelib::image {

namespace {

class MemoryStream : public Imf::IStream {
 public:
  explicit MemoryStream(std::string_view bytes) : Imf::IStream("image"), bytes_(bytes) {}
  bool read(char c[], int n) override {
    if (n < 0 || pos_ > bytes_.size() || bytes_.size() - pos_ < static_cast<std::size_t>(n))
      throw Iex::InputExc("unexpected end of file");
    std::memcpy(c, bytes_.data() + pos_, static_cast<std::size_t>(n));
    pos_ += static_cast<std::size_t>(n);
    return pos_ < bytes_.size();
  }
  std::uint64_t tellg() override { return pos_; }
  void seekg(std::uint64_t pos) override { pos_ = pos; }

 private:
  std::string_view bytes_;
  std::uint64_t pos_ = 0;
};

// The most a compression can shrink the pixel data: deflate about 1032 times (PXR24 first makes
// 32-bit floats 24-bit, so a little more), the run-length form 64 times (127 bytes in two), B44 a
// flat block of 32 bytes to 3. The wavelet and DCT forms have no such bound (0).
std::uint64_t best_ratio(Imf::Compression compression) {
  switch (compression) {
    case Imf::NO_COMPRESSION: return 1;
    case Imf::RLE_COMPRESSION: return 64;
    case Imf::ZIPS_COMPRESSION: case Imf::ZIP_COMPRESSION: return 1032;
    case Imf::PXR24_COMPRESSION: return 1400;
    case Imf::B44_COMPRESSION: case Imf::B44A_COMPRESSION: return 11;
    default: return 0;
  }
}

// Whether the file is too small to hold the pixels its header declares, however well compressed.
bool too_short(const Imf::Header& header, std::uint64_t width, std::uint64_t height, std::size_t size) {
  const std::uint64_t ratio = best_ratio(header.compression());
  if (ratio == 0) return false;
  std::uint64_t bytes = 0;
  for (auto c = header.channels().begin(); c != header.channels().end(); ++c) {
    const std::uint64_t sample = c.channel().type == Imf::HALF ? 2 : 4;
    const std::uint64_t xs = std::max(1, c.channel().xSampling), ys = std::max(1, c.channel().ySampling);
    bytes += width / xs * (height / ys) * sample;
  }
  return size < bytes / ratio;
}

}  // namespace

Result<Image> decode_exr(std::string_view bytes) {
  try {
    MemoryStream stream(bytes);
    Imf::RgbaInputFile file(stream, 1);
    const Imath::Box2i dw = file.dataWindow();
    const std::int64_t w = std::int64_t{dw.max.x} - dw.min.x + 1, h = std::int64_t{dw.max.y} - dw.min.y + 1;
    if (w <= 0 || h <= 0) return fail("Failed to decode EXR: invalid data window");
    QM_TRY(check_pixel_count(static_cast<std::uint64_t>(w), static_cast<std::uint64_t>(h)));
    // A file cut short (or whose offset table points past its end) is refused before the
    // pixels are allocated; the library would read it as a picture with blank parts.
    if (!file.isComplete()) return fail("Failed to decode EXR: the file is incomplete");
    if (too_short(file.header(), static_cast<std::uint64_t>(w), static_cast<std::uint64_t>(h), bytes.size()))
      return fail("Failed to decode EXR: data too short for the image size");
    const bool alpha = (file.channels() & Imf::WRITE_A) != 0;
    std::vector<Imf::Rgba> pixels(static_cast<std::size_t>(w * h));
    // The frame buffer is addressed by data-window coordinates.
    file.setFrameBuffer(pixels.data() - dw.min.x - dw.min.y * w, 1, static_cast<std::size_t>(w));
    file.readPixels(dw.min.y, dw.max.y);
    QM_TRY_ASSIGN(image, Image::make(static_cast<std::uint32_t>(w), static_cast<std::uint32_t>(h),
                                     alpha ? Layout::RgbaF32 : Layout::RgbF32));
    float* out = reinterpret_cast<float*>(image.data.data());
    for (const Imf::Rgba& p : pixels) {
      *out++ = p.r;
      *out++ = p.g;
      *out++ = p.b;
      if (alpha) *out++ = p.a;
    }
    return image;
  } catch (const std::exception& e) {
    return fail(std::string("Failed to decode EXR: ") + e.what());
  }
}

}  // namespace thelib::image
