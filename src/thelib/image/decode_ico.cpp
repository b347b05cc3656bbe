// Windows icons and cursors: the largest entry, stored either as a PNG or as a headerless BMP
// (a DIB of twice the icon's height: the colours, then a 1-bit transparency mask).
#include <cstring>

#include "thelib/image/codecs.h"

namespace thelib::image {

namespace {

Error ico_error(const char* why) { return fail(std::string("Failed to decode ICO: ") + why); }

// Decodes one BMP-style entry laid out as the info header, the palette (only at 8 bits or fewer),
// the colour rows, then the mask rows. The header's first 32-bit field is its own size and also
// where the palette starts. Every offset is derived from the header and checked against the
// entry's size before any pixel is read.
Result<Image> decode_dib(std::string_view dib) {
  const auto* p = ubytes(dib);
  if (dib.size() < 40 || le32(p) < 40 || le32(p) > dib.size()) return ico_error("invalid bitmap header");
  const auto raw_width = static_cast<std::int32_t>(le32(p + 4));
  const auto raw_height = static_cast<std::int32_t>(le32(p + 8));
  const unsigned bpp = le16(p + 14);
  const std::uint32_t compression = le32(p + 16);
  const std::uint32_t colours_used = le32(p + 32);
  // Width must be positive. A negative height means rows are stored top row first.
  if (raw_width <= 0 || raw_height == 0 || raw_height == INT32_MIN) return ico_error("invalid bitmap size");
  if (compression != 0) return ico_error("compressed bitmaps are not supported");
  if (bpp != 1 && bpp != 4 && bpp != 8 && bpp != 24 && bpp != 32) return ico_error("unsupported bit count");
  const auto width = static_cast<std::uint32_t>(raw_width);
  const bool top_down = raw_height < 0;
  // The stored height covers colours and mask together, so the picture is half of it. A stored
  // height of 1 halves to 0 and is refused.
  const std::uint32_t height = static_cast<std::uint32_t>(top_down ? -static_cast<std::int64_t>(raw_height) : raw_height) / 2;
  if (height == 0) return ico_error("invalid bitmap size");
  QM_TRY(check_pixel_count(width, height));

  const std::size_t palette_at = le32(p);
  // The palette has colours_used entries, or 2^bpp when that field is zero: 16 at 4 bits, none
  // above 8 bits.
  const std::uint64_t palette_size = bpp <= 8 ? (colours_used ? colours_used : 1u << bpp) : 0;
  if (palette_size > 256) return ico_error("invalid palette size");
  // Rows are padded to whole 32-bit words. For width 10 at 4 bits that is 40 bits, rounded up to
  // 64, so 8 bytes; its mask row is (10 + 31) / 32 * 4 = 4 bytes.
  const std::uint64_t stride = (std::uint64_t{width} * bpp + 31) / 32 * 4;
  const std::uint64_t mask_stride = (std::uint64_t{width} + 31) / 32 * 4;
  const std::uint64_t pixels_at = palette_at + palette_size * 4;
  const std::uint64_t mask_at = pixels_at + stride * height;
  // The palette and every colour row end at or before mask_at, so this one check bounds all colour
  // reads.
  if (mask_at > dib.size()) return ico_error("truncated bitmap");
  // Some writers leave the mask out when the colours carry alpha.
  const bool has_mask = mask_at + mask_stride * height <= dib.size();

  QM_TRY_ASSIGN(image, Image::make(width, height, Layout::Rgba8));
  bool any_alpha = false;
  for (std::uint32_t y = 0; y < height; ++y) {
    // Bottom-up entries store the picture's last row first.
    const std::uint64_t src_row = top_down ? y : height - 1 - y;
    const unsigned char* row = p + pixels_at + src_row * stride;
    for (std::uint32_t x = 0; x < width; ++x) {
      std::uint8_t* out = image.data.data() + (std::size_t{y} * width + x) * 4;
      if (bpp <= 8) {
        const unsigned bit = x * bpp;
        // Pixels pack from the high bits. At 4 bits, x = 3 gives bit 12, so byte 1 shifted right
        // by 0 and masked to its low nibble.
        const unsigned index = (row[bit / 8] >> (8 - bpp - bit % 8)) & ((1u << bpp) - 1);
        // Refusing indices past the palette keeps the palette read inside the entry.
        if (index >= palette_size) return ico_error("colour index out of range");
        const unsigned char* c = p + palette_at + index * 4;
        // Palette entries are 4 bytes, blue, green, red and one unused byte.
        out[0] = c[2], out[1] = c[1], out[2] = c[0], out[3] = 255;
      } else {
        const unsigned char* c = row + std::size_t{x} * (bpp / 8);
        out[0] = c[2], out[1] = c[1], out[2] = c[0];
        out[3] = bpp == 32 ? c[3] : 255;
        // any_alpha records whether any 32-bit pixel has a non-zero alpha.
        any_alpha = any_alpha || (bpp == 32 && c[3] != 0);
      }
    }
  }
  // A 32-bit entry whose alpha is all zero relies on the mask like the others.
  if (has_mask && !(bpp == 32 && any_alpha)) {
    for (std::uint32_t y = 0; y < height; ++y) {
      const std::uint64_t src_row = top_down ? y : height - 1 - y;
      const unsigned char* row = p + mask_at + src_row * mask_stride;
      for (std::uint32_t x = 0; x < width; ++x)
        image.data[(std::size_t{y} * width + x) * 4 + 3] = ((row[x / 8] >> (7 - x % 8)) & 1) ? 0 : 255;
    }
  }
  return image;
}

}  // namespace

Result<Image> decode_ico(std::string_view bytes) {
  const auto* p = ubytes(bytes);
  // The 6-byte header holds a zero field, type 1 or 2, and the entry count. The 16-byte directory
  // entries follow it.
  if (bytes.size() < 6 || le16(p) != 0 || (le16(p + 2) != 1 && le16(p + 2) != 2)) return ico_error("not an icon file");
  const unsigned count = le16(p + 4);
  if (count == 0) return ico_error("no images in the file");
  if (bytes.size() < 6 + std::size_t{count} * 16) return ico_error("truncated directory");
  // The largest entry; between equal sizes the one with more colours.
  const unsigned char* best = nullptr;
  std::uint64_t best_key = 0;
  for (unsigned i = 0; i < count; ++i) {
    const unsigned char* e = p + 6 + i * 16;
    // A size byte of 0 stands for 256.
    const std::uint64_t w = e[0] ? e[0] : 256, h = e[1] ? e[1] : 256;
    // Area sits above the 16-bit field at byte 6, so area decides first. The strict comparison
    // keeps the first of equal keys.
    const std::uint64_t key = (w * h) << 16 | le16(e + 6);
    if (!best || key > best_key) best = e, best_key = key;
  }
  const std::uint64_t size = le32(best + 8), offset = le32(best + 12);
  // The size is compared with the bytes left after offset, so offset + size is never formed.
  if (offset > bytes.size() || size > bytes.size() - offset) return ico_error("entry outside the file");
  const std::string_view entry = bytes.substr(offset, size);
  // Entries starting with the PNG signature go to decode_png; all others are read as a DIB.
  if (entry.size() >= 8 && std::memcmp(entry.data(), "\x89PNG\r\n\x1a\n", 8) == 0) return decode_png(entry);
  return decode_dib(entry);
}

}  // namespace thelib::image
