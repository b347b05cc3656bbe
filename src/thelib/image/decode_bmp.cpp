// Windows and OS/2 bitmaps: every header from the 12-byte core header to V5, 1/2/4/8-bit
// palettes, 16/24/32-bit pixels with channel masks of any width, RLE8 and RLE4 (pixels the
// run-length data skips come out transparent), rows stored bottom-up or top-down.
#include <array>
#include <bit>
#include <cstring>

#include "thelib/image/codecs.h"

namespace thelib::image {

namespace {

Error bmp_error(const char* why) { return fail(std::string("Failed to decode BMP: ") + why); }

constexpr std::uint32_t kRgb = 0, kRle8 = 1, kRle4 = 2, kBitfields = 3, kAlphaBitfields = 6;

// One channel's mask, ready to scale a masked value to 8 bits.
struct Channel {
  std::uint32_t mask = 0;
  unsigned shift = 0;
  std::uint64_t max = 0;

  explicit Channel(std::uint32_t m = 0) : mask(m) {
    if (m == 0) return;
    shift = static_cast<unsigned>(std::countr_zero(m));
    max = m >> shift;
  }
  std::uint8_t operator()(std::uint32_t v) const {
    if (max == 0) return 0;
    const std::uint64_t value = (v & mask) >> shift;
    return static_cast<std::uint8_t>(max == 255 ? value : (value * 255 + max / 2) / max);
  }
};

struct Header {
  std::uint32_t width = 0, height = 0;
  bool top_down = false;
  unsigned bpp = 0;
  std::uint32_t compression = kRgb;
  std::array<std::uint32_t, 4> masks{};  // red, green, blue, alpha
  // The unused fourth byte of 32-bit pixels: alpha, unless it is zero everywhere.
  bool alpha_if_any = false;
  std::array<std::array<std::uint8_t, 3>, 256> palette{};  // entries the file lacks stay black
  std::uint64_t pixels_at = 0;
};

Result<Header> read_header(std::string_view bytes) {
  const auto* p = ubytes(bytes);
  if (bytes.size() < 26 || p[0] != 'B' || p[1] != 'M') return bmp_error("not a BMP file");
  Header h;
  h.pixels_at = le32(p + 10);
  const std::uint32_t size = le32(p + 14);
  const bool core = size == 12;  // OS/2 1.x: 16-bit unsigned sizes, 3-byte palette entries
  if (!core && size != 16 && size != 40 && size != 52 && size != 56 && size != 64 && size != 108 && size != 124)
    return bmp_error("unsupported header size");
  if (bytes.size() < 14 + std::uint64_t{size}) return bmp_error("truncated header");
  std::int64_t width, height;
  if (core) {
    width = le16(p + 18), height = le16(p + 20), h.bpp = le16(p + 24);
  } else {
    width = static_cast<std::int32_t>(le32(p + 18)), height = static_cast<std::int32_t>(le32(p + 22));
    h.bpp = le16(p + 28);
    if (size >= 20) h.compression = le32(p + 30);
  }
  if (width <= 0 || height == 0) return bmp_error("invalid image size");
  h.top_down = height < 0;
  h.width = static_cast<std::uint32_t>(width);
  h.height = static_cast<std::uint32_t>(h.top_down ? -height : height);
  QM_TRY(check_pixel_count(h.width, h.height));
  // OS/2 2.x numbers its own Huffman and RLE24 compressions 3 and 4.
  if (size == 64 && h.compression >= kBitfields) return bmp_error("unsupported compression");

  std::uint64_t after_header = 14 + std::uint64_t{size};
  switch (h.compression) {
    case kRgb:
      if (h.bpp != 1 && h.bpp != 2 && h.bpp != 4 && h.bpp != 8 && h.bpp != 16 && h.bpp != 24 && h.bpp != 32)
        return bmp_error("unsupported bit count");
      if (h.bpp == 16) h.masks = {0x7C00, 0x03E0, 0x001F, 0};
      if (h.bpp == 24 || h.bpp == 32) h.masks = {0xFF0000, 0xFF00, 0xFF, 0};
      h.alpha_if_any = h.bpp == 32;
      break;
    case kRle8:
    case kRle4:
      if (h.bpp != (h.compression == kRle8 ? 8u : 4u)) return bmp_error("invalid bit count for RLE");
      break;
    case kBitfields:
    case kAlphaBitfields: {
      if (h.bpp != 16 && h.bpp != 24 && h.bpp != 32) return bmp_error("invalid bit count for channel masks");
      // From the 52-byte header on the masks are part of it; before, they follow it.
      const std::uint64_t in_header = size >= 56 ? 4 : size >= 52 ? 3 : 0;
      const std::uint64_t count = std::max<std::uint64_t>(h.compression == kAlphaBitfields ? 4 : 3, in_header);
      after_header += 4 * (count - in_header);
      if (bytes.size() < 54 + 4 * count) return bmp_error("truncated header");
      for (unsigned i = 0; i < count; ++i) h.masks[i] = le32(p + 54 + 4 * i);
      if (!h.masks[0] && !h.masks[1] && !h.masks[2]) return bmp_error("invalid channel masks");
      break;
    }
    default:
      return bmp_error("unsupported compression");
  }

  if (h.bpp <= 8) {
    const unsigned entry = core ? 3 : 4;
    const std::uint32_t used = size >= 36 ? le32(p + 46) : 0;
    std::uint64_t count = used && used < (1u << h.bpp) ? used : (1u << h.bpp);
    // Writers often store fewer entries than the bit count allows; the pixel offset tells.
    const std::uint64_t end =
        std::min<std::uint64_t>(h.pixels_at >= after_header ? h.pixels_at : bytes.size(), bytes.size());
    if (end > after_header)
      count = std::min(count, (end - after_header) / entry);
    else
      count = 0;
    for (std::uint64_t i = 0; i < count; ++i) {
      const unsigned char* c = p + after_header + i * entry;
      h.palette[i] = {c[2], c[1], c[0]};
    }
    after_header += count * entry;
  }
  if (h.pixels_at < after_header) h.pixels_at = after_header;
  if (h.pixels_at > bytes.size()) return bmp_error("truncated pixel data");
  return h;
}

// Walks RLE8 or RLE4 data, handing each coded pixel to `put(x, row, index)` (rows counted in
// storage order). Fails when the data ends before the end-of-bitmap code or the last pixel.
template <class Put>
Status walk_rle(const unsigned char* d, std::size_t n, const Header& h, Put&& put) {
  const bool four = h.compression == kRle4;
  const auto nibble = [four](const unsigned char* at, unsigned k) -> unsigned {
    return four ? (k & 1 ? at[k / 2] & 15 : at[k / 2] >> 4) : at[k];
  };
  std::uint64_t x = 0, y = 0;
  std::size_t i = 0;
  while (y < h.height) {
    if (n - i < 2) {
      if (y + 1 == h.height && x >= h.width) return {};
      return bmp_error("truncated pixel data");
    }
    const unsigned count = d[i], value = d[i + 1];
    i += 2;
    // Pixels past the end of the row are dropped without a loop over them.
    const auto visible = [&](unsigned length) {
      return x < h.width ? std::min<std::uint64_t>(length, h.width - x) : 0;
    };
    if (count > 0) {
      // RLE4 runs alternate the two halves of their byte.
      for (std::uint64_t k = 0, end = visible(count); k < end; ++k)
        put(x + k, y, four ? (k & 1 ? value & 15 : value >> 4) : value);
      x += count;
    } else if (value == 0) {
      x = 0, ++y;
    } else if (value == 1) {
      return {};
    } else if (value == 2) {
      if (n - i < 2) return bmp_error("truncated pixel data");
      x += d[i], y += d[i + 1];
      i += 2;
    } else {
      const std::size_t used = four ? (value + 1) / 2 : value;
      if (n - i < used) return bmp_error("truncated pixel data");
      for (std::uint64_t k = 0, end = visible(value); k < end; ++k)
        put(x + k, y, nibble(d + i, static_cast<unsigned>(k)));
      x += value;
      i = std::min(n, i + (used + 1) / 2 * 2);  // absolute runs are padded to 16 bits
    }
  }
  return {};
}

Result<Image> decode_rle(std::string_view bytes, const Header& h) {
  const auto* d = ubytes(bytes) + h.pixels_at;
  const std::size_t n = bytes.size() - h.pixels_at;
  // A run codes at most 255 pixels in two bytes, and every other code fewer: data that could
  // not fill the picture even so is refused (the codes that end a row or the bitmap early would
  // otherwise let a few bytes claim the largest picture allowed).
  if (std::uint64_t{h.width} * h.height > std::uint64_t{n} / 2 * 255) return bmp_error("truncated pixel data");
  // A first pass checks the data and counts the pixels it codes before anything is allocated.
  std::uint64_t coded = 0;
  QM_TRY(walk_rle(d, n, h, [&coded](std::uint64_t, std::uint64_t, unsigned) { ++coded; }));
  const bool opaque = coded == std::uint64_t{h.width} * h.height;
  QM_TRY_ASSIGN(image, Image::make(h.width, h.height, opaque ? Layout::Rgb8 : Layout::Rgba8));
  const unsigned ch = image.channels();
  std::uint8_t* out = image.data.data();
  QM_TRY(walk_rle(d, n, h, [&](std::uint64_t x, std::uint64_t y, unsigned index) {
    const std::uint64_t row = h.top_down ? y : h.height - 1 - y;
    std::uint8_t* px = out + (row * h.width + x) * ch;
    std::memcpy(px, h.palette[index].data(), 3);
    if (!opaque) px[3] = 255;
  }));
  return image;
}

Result<Image> decode_rows(std::string_view bytes, const Header& h) {
  const std::uint64_t stride = (std::uint64_t{h.width} * h.bpp + 31) / 32 * 4;
  const std::uint64_t last_row = (std::uint64_t{h.width} * h.bpp + 7) / 8;  // its padding may be missing
  if (bytes.size() - h.pixels_at < stride * (h.height - 1) + last_row) return bmp_error("truncated pixel data");
  const bool alpha = h.masks[3] != 0 || h.alpha_if_any;
  QM_TRY_ASSIGN(image, Image::make(h.width, h.height, alpha ? Layout::Rgba8 : Layout::Rgb8));
  const unsigned ch = image.channels();
  const Channel r(h.masks[0]), g(h.masks[1]), b(h.masks[2]), a(h.alpha_if_any ? 0xFF000000u : h.masks[3]);
  const unsigned bytes_pp = h.bpp / 8;
  // Masks of whole bytes, as in most 24- and 32-bit files, are read as bytes.
  const auto whole_byte = [bytes_pp](const Channel& c) {
    return c.max == 255 && c.shift % 8 == 0 && c.shift / 8 < bytes_pp;
  };
  const bool whole_bytes = whole_byte(r) && whole_byte(g) && whole_byte(b) && (!alpha || whole_byte(a));
  const unsigned r_at = r.shift / 8, g_at = g.shift / 8, b_at = b.shift / 8, a_at = a.shift / 8;
  bool any_alpha = false;
  for (std::uint32_t y = 0; y < h.height; ++y) {
    const unsigned char* row = ubytes(bytes) + h.pixels_at + (h.top_down ? y : h.height - 1 - y) * stride;
    std::uint8_t* out = image.data.data() + std::size_t{y} * h.width * ch;
    for (std::uint32_t x = 0; x < h.width; ++x, out += ch) {
      if (h.bpp <= 8) {
        const std::uint64_t bit = std::uint64_t{x} * h.bpp;
        const unsigned index = (row[bit / 8] >> (8 - h.bpp - bit % 8)) & ((1u << h.bpp) - 1);
        std::memcpy(out, h.palette[index].data(), 3);
        continue;
      }
      const unsigned char* in = row + std::size_t{x} * bytes_pp;
      if (whole_bytes) {
        out[0] = in[r_at], out[1] = in[g_at], out[2] = in[b_at];
        if (alpha) out[3] = in[a_at];
      } else {
        std::uint32_t v = 0;
        for (unsigned k = 0; k < bytes_pp; ++k) v |= std::uint32_t{in[k]} << (8 * k);
        out[0] = r(v), out[1] = g(v), out[2] = b(v);
        if (alpha) out[3] = a(v);
      }
      if (alpha) any_alpha = any_alpha || out[3] != 0;
    }
  }
  if (h.alpha_if_any && !any_alpha)
    for (std::size_t i = 3; i < image.data.size(); i += 4) image.data[i] = 255;
  return image;
}

}  // namespace

Result<Image> decode_bmp(std::string_view bytes) {
  QM_TRY_ASSIGN(header, read_header(bytes));
  if (header.compression == kRle8 || header.compression == kRle4) return decode_rle(bytes, header);
  return decode_rows(bytes, header);
}

}  // namespace thelib::image
