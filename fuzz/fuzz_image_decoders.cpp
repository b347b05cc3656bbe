// Feeds the image decoders of our own (farbfeld, PNM/PAM, ICO with its BMP and PNG entries, DDS)
// with arbitrary bytes; the first byte picks the decoder. Every image that comes back is read
// whole, so that a size that disagrees with the pixels shows up.
#include <cstdint>
#include <string_view>

#include "thelib/image/codecs.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  using Decoder = thelib::Result<thelib::image::Image> (*)(std::string_view);
  static constexpr Decoder kDecoders[] = {thelib::image::decode_farbfeld, thelib::image::decode_pnm,
                                          thelib::image::decode_ico, thelib::image::decode_dds};
  const std::string_view bytes(reinterpret_cast<const char*>(data + 1), size - 1);
  auto image = kDecoders[data[0] % 4](bytes);
  if (image.ok()) {
    const auto rgba = image->to_rgba8();
    if (rgba.data.size() != std::size_t{image->width} * image->height * 4) __builtin_trap();
  }
  return 0;
}
