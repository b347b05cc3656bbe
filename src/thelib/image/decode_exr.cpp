#include <OpenEXR/ImfIO.h>
#include <OpenEXR/ImfRgbaFile.h>

#include <cstring>
#include <exception>
#include <vector>

#include <Iex.h>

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
