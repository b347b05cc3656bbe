#pragma once
// The decoders behind load_image, one per format family, each reading a whole file's bytes.
// Every one checks the declared size against kMaxPixels before it allocates pixels.
#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "thelib/bytes.h"
#include "thelib/image/image.h"

namespace thelib::image {

Status check_pixel_count(std::uint64_t width, std::uint64_t height);

// Resizes a fresh pixel buffer (contents discarded), asking for huge pages when it is large:
// touching a big buffer page by page costs more than decoding into it on some machines
// (virtual ones above all).
void resize_pixels(std::vector<std::uint8_t>& buffer, std::size_t size);

Result<Image> decode_png(std::string_view bytes);
Result<Image> decode_jpeg(std::string_view bytes);
Result<Image> decode_tiff(std::string_view bytes);
Result<Image> decode_webp(std::string_view bytes);
Result<Image> decode_gif(std::string_view bytes);
Result<Image> decode_exr(std::string_view bytes);
Result<Image> decode_qoi(std::string_view bytes);
Result<Image> decode_bmp(std::string_view bytes);
Result<Image> decode_tga(std::string_view bytes);
Result<Image> decode_hdr(std::string_view bytes);
Result<Image> decode_farbfeld(std::string_view bytes);
Result<Image> decode_pnm(std::string_view bytes);
Result<Image> decode_ico(std::string_view bytes);
Result<Image> decode_dds(std::string_view bytes);

using Decoder = Result<Image> (*)(std::string_view);

// The accepted format names, compared with the lower-cased extension. "jpg" and "tif" are not
// among them on purpose: the extension picks the decoder, never the content.
inline constexpr std::array<std::pair<std::string_view, Decoder>, 14> kFormats = {{
    {"jpeg", decode_jpeg},
    {"tiff", decode_tiff},
    {"webp", decode_webp},
    {"bmp", decode_bmp},
    {"dds", decode_dds},
    {"gif", decode_gif},
    {"hdr", decode_hdr},
    {"ico", decode_ico},
    {"exr", decode_exr},
    {"png", decode_png},
    {"pnm", decode_pnm},
    {"qoi", decode_qoi},
    {"tga", decode_tga},
    {"farbfeld", decode_farbfeld},
}};

// The encoded PNG of an image with the encoder's default settings.
Result<std::string> encode_png(const Image& image);

inline const unsigned char* ubytes(std::string_view bytes) {
  return reinterpret_cast<const unsigned char*>(bytes.data());
}

}  // namespace thelib::image
