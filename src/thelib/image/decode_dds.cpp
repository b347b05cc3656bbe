// DirectDraw surfaces: the top mipmap level, uncompressed (RGB, RGBA, luminance, by channel
// masks) or in the block formats DXT1, DXT3, DXT5 and the unsigned BC4 and BC5 (also under
// their DX10 names).
#include <bit>
#include <cstring>

#include "thelib/image/codecs.h"

namespace thelib::image {

namespace {

Error dds_error(const char* why) { return fail(std::string("Failed to decode DDS: ") + why); }

// Bits of the pixel-format flags word: whether a FourCC code names the format, whether the masks
// describe RGB or luminance samples, and whether the alpha mask counts.
constexpr std::uint32_t kAlphaPixels = 0x1, kFourCC = 0x4, kRgb = 0x40, kLuminance = 0x20000;

// Packs four characters with the first in the lowest byte, so the result equals le32 of the same
// four bytes in the file, which is how the code read at pf + 8 is compared.
constexpr std::uint32_t fourcc(const char (&s)[5]) {
  return std::uint32_t(std::uint8_t(s[0])) | std::uint32_t(std::uint8_t(s[1])) << 8 |
         std::uint32_t(std::uint8_t(s[2])) << 16 | std::uint32_t(std::uint8_t(s[3])) << 24;
}

// Decides the block size in decode_blocks (8 bytes for Dxt1 and Bc4, 16 for the rest) and the
// output layout.
enum class Blocks { Dxt1, Dxt3, Dxt5, Bc4, Bc5 };

void rgb565(std::uint16_t v, std::uint8_t out[3]) {
  const unsigned r = v >> 11, g = (v >> 5) & 63, b = v & 31;
  // Widens each field by repeating its top bits: red 31 gives 248 | 7 = 255 and red 16 gives 128 |
  // 4 = 132, so zero and full scale map to 0 and 255 exactly.
  out[0] = static_cast<std::uint8_t>(r << 3 | r >> 2);
  out[1] = static_cast<std::uint8_t>(g << 2 | g >> 4);
  out[2] = static_cast<std::uint8_t>(b << 3 | b >> 2);
}

// The 16 RGBA pixels of one colour block; DXT3 and DXT5 always use the four-colour mode.
void colour_block(const unsigned char* b, bool four_colour_only, std::uint8_t px[16][4]) {
  const std::uint16_t c0 = le16(b), c1 = le16(b + 2);
  std::uint8_t pal[4][4] = {};
  rgb565(c0, pal[0]);
  rgb565(c1, pal[1]);
  pal[0][3] = pal[1][3] = pal[2][3] = pal[3][3] = 255;
  for (int c = 0; c < 3; ++c) {
    // The order of the two stored colours picks the mode: c0 > c1 gives two blends in thirds;
    // otherwise one midpoint and a fourth entry of black.
    if (c0 > c1 || four_colour_only) {
      pal[2][c] = static_cast<std::uint8_t>((2 * pal[0][c] + pal[1][c] + 1) / 3);
      pal[3][c] = static_cast<std::uint8_t>((pal[0][c] + 2 * pal[1][c] + 1) / 3);
    } else {
      pal[2][c] = static_cast<std::uint8_t>((pal[0][c] + pal[1][c]) / 2);
      pal[3][c] = 0;
    }
  }
  // In the three-colour mode index 3 is also fully transparent, so a Dxt1 block can leave holes in
  // the image.
  if (!(c0 > c1 || four_colour_only)) pal[3][3] = 0;
  const std::uint32_t bits = le32(b + 4);
  // Each pixel takes two bits of the 32-bit index word, pixel 0 in the lowest bits, rows of four
  // in order.
  for (int i = 0; i < 16; ++i) std::memcpy(px[i], pal[(bits >> (2 * i)) & 3], 4);
}

// An 8-byte block of two end points and 3-bit indices: DXT5's alpha, BC4's grey and BC5's
// red and green.
void interpolated_block(const unsigned char* b, std::uint8_t px[16][4], int channel) {
  const unsigned a0 = b[0], a1 = b[1];
  unsigned pal[8] = {a0, a1};
  // With a0 > a1 the six entries between are sevenths: for a0 = 255 and a1 = 0, pal[2] = (6 * 255
  // + 3) / 7 = 219. Otherwise four steps of fifths lie between and the last two entries are fixed
  // at 0 and 255.
  if (a0 > a1) {
    for (unsigned i = 1; i < 7; ++i) pal[i + 1] = ((7 - i) * a0 + i * a1 + 3) / 7;
  } else {
    for (unsigned i = 1; i < 5; ++i) pal[i + 1] = ((5 - i) * a0 + i * a1 + 2) / 5;
    pal[6] = 0;
    pal[7] = 255;
  }
  std::uint64_t bits = 0;
  // The 48 index bits in bytes 2 to 7 are gathered into one word so each pixel's 3-bit index can
  // be shifted out, pixel 0 lowest.
  for (int i = 0; i < 6; ++i) bits |= std::uint64_t{b[2 + i]} << (8 * i);
  for (int i = 0; i < 16; ++i) px[i][channel] = static_cast<std::uint8_t>(pal[(bits >> (3 * i)) & 7]);
}

Result<Image> decode_blocks(const unsigned char* data, std::size_t size, std::uint32_t w, std::uint32_t h, Blocks kind) {
  // Partial blocks at the right and bottom edges still take whole blocks: a 5 by 3 Dxt1 image
  // needs 2 by 1 blocks, 16 bytes.
  const std::uint64_t bw = (std::uint64_t{w} + 3) / 4, bh = (std::uint64_t{h} + 3) / 4;
  const unsigned block_bytes = kind == Blocks::Dxt1 || kind == Blocks::Bc4 ? 8 : 16;
  if (size < bw * bh * block_bytes) return dds_error("truncated pixel data");
  const Layout layout = kind == Blocks::Bc4 ? Layout::Grey8 : kind == Blocks::Bc5 ? Layout::Rgb8 : Layout::Rgba8;
  QM_TRY_ASSIGN(image, Image::make(w, h, layout));
  const unsigned ch = image.channels();
  for (std::uint64_t by = 0; by < bh; ++by) {
    for (std::uint64_t bx = 0; bx < bw; ++bx) {
      const unsigned char* b = data + (by * bw + bx) * block_bytes;
      // Zeroed so that channels a kind does not write stay 0, such as the third channel of Bc5's
      // Rgb8 output.
      std::uint8_t px[16][4] = {};
      if (kind == Blocks::Dxt1) {
        colour_block(b, false, px);
      } else if (kind == Blocks::Bc4) {
        interpolated_block(b, px, 0);
      } else if (kind == Blocks::Bc5) {
        interpolated_block(b, px, 0);
        interpolated_block(b + 8, px, 1);
      } else {
        colour_block(b + 8, true, px);
        if (kind == Blocks::Dxt3) {
          // Dxt3 alpha is 4 bits per pixel, two per byte with the low nibble first; multiplying by
          // 17 stretches 15 to 255.
          for (int i = 0; i < 16; ++i) px[i][3] = static_cast<std::uint8_t>(((b[i / 2] >> (4 * (i % 2))) & 15) * 17);
        } else {
          interpolated_block(b, px, 3);
        }
      }
      for (int i = 0; i < 16; ++i) {
        const std::uint64_t x = bx * 4 + i % 4, y = by * 4 + i / 4;
        // Pixels of edge blocks outside the image are dropped; only the first ch bytes are copied,
        // so Bc4 keeps its grey channel and Bc5 its two channels plus a zero third.
        if (x < w && y < h) std::memcpy(image.data.data() + (y * w + x) * ch, px[i], ch);
      }
    }
  }
  return image;
}

// One channel taken out of a pixel by its mask and scaled to 8 bits.
std::uint8_t channel(std::uint32_t pixel, std::uint32_t mask) {
  if (mask == 0) return 0;
  const unsigned shift = static_cast<unsigned>(std::countr_zero(mask));
  const std::uint64_t max = mask >> shift;
  // Scales with truncating division: a 5-bit value of 16 gives 16 * 255 / 31 = 131, and the full
  // 31 gives 255.
  return static_cast<std::uint8_t>(((pixel & mask) >> shift) * 255 / max);
}

Result<Image> decode_masked(const unsigned char* data, std::size_t size, std::uint32_t w, std::uint32_t h,
                            const unsigned char* pf) {
  const std::uint32_t flags = le32(pf + 4), bits = le32(pf + 12);
  std::uint32_t rm = le32(pf + 16), gm = le32(pf + 20), bm = le32(pf + 24);
  std::uint32_t am = (flags & kAlphaPixels) ? le32(pf + 28) : 0;
  if (bits != 8 && bits != 16 && bits != 24 && bits != 32) return dds_error("unsupported bit count");
  const unsigned bpp = bits / 8;
  // Pixels are packed with no row padding, so the data must hold width * height * bpp bytes.
  if (size < std::uint64_t{w} * h * bpp) return dds_error("truncated pixel data");
  const bool grey = (flags & kLuminance) != 0;
  // Some writers leave a luminance file's masks empty, or fill them with bits the pixel does
  // not have: the grey byte comes first, alpha next (as other readers take such files).
  const std::uint32_t in_pixel = bits == 32 ? ~0u : (1u << bits) - 1;
  if (grey && (rm & in_pixel) == 0) rm = 0xFF;
  // Only pixels of 16 bits or more get the guessed alpha byte, since it sits in the second byte.
  if (grey && (flags & kAlphaPixels) && (am & in_pixel) == 0 && bits >= 16) am = 0xFF00;
  const Layout layout = grey ? (am ? Layout::GreyAlpha8 : Layout::Grey8) : (am ? Layout::Rgba8 : Layout::Rgb8);
  QM_TRY_ASSIGN(image, Image::make(w, h, layout));
  const unsigned ch = image.channels();
  const std::size_t n = std::size_t{w} * h;
  for (std::size_t i = 0; i < n; ++i) {
    std::uint32_t v = 0;
    // Samples are little-endian: byte k of the pixel fills bits 8k upward, matching how the masks
    // are applied.
    for (unsigned k = 0; k < bpp; ++k) v |= std::uint32_t{data[i * bpp + k]} << (8 * k);
    std::uint8_t* out = image.data.data() + i * ch;
    if (grey) {
      out[0] = channel(v, rm);
    } else {
      out[0] = channel(v, rm), out[1] = channel(v, gm), out[2] = channel(v, bm);
    }
    // Alpha always goes into the last channel, after grey or after blue.
    if (am) out[ch - 1] = channel(v, am);
  }
  return image;
}

// Samples stored exactly as the layout keeps them.
Result<Image> decode_plain(std::string_view data, std::uint32_t w, std::uint32_t h, Layout layout) {
  // These layouts need exactly width * height * channels bytes, which are copied as they stand.
  const std::uint64_t size = std::uint64_t{w} * h * channels_of(layout);
  if (data.size() < size) return dds_error("truncated pixel data");
  QM_TRY_ASSIGN(image, Image::make(w, h, layout));
  std::memcpy(image.data.data(), data.data(), image.data.size());
  return image;
}

}  // namespace

Result<Image> decode_dds(std::string_view bytes) {
  const auto* p = ubytes(bytes);
  // The 128 bytes cover the magic and the 124-byte header whose size field is checked at offset 4.
  if (bytes.size() < 128 || std::memcmp(p, "DDS ", 4) != 0 || le32(p + 4) != 124) return dds_error("not a DDS file");
  const std::uint32_t height = le32(p + 12), width = le32(p + 16);
  if (width == 0 || height == 0) return dds_error("invalid image size");
  // The declared size is bounded here, before any of the branches below allocates pixels.
  QM_TRY(check_pixel_count(width, height));
  // The pixel-format block starts 76 bytes in; its flags, FourCC code, bit count and masks are
  // read at fixed offsets within it.
  const unsigned char* pf = p + 4 + 72;
  const std::uint32_t flags = le32(pf + 4), code = le32(pf + 8);
  std::size_t at = 128;
  if (flags & kFourCC) {
    std::uint32_t kind = code;
    // A DX10 code means a further 20-byte header follows, whose first word names the format, so
    // the pixel data starts at 148 instead of 128.
    if (code == fourcc("DX10")) {
      if (bytes.size() < 148) return dds_error("truncated DX10 header");
      at = 148;
      switch (le32(p + 128)) {  // DXGI format
        // Each pair of format numbers is mapped to the FourCC that decodes it, so the block path
        // below serves both header styles.
        case 71: case 72: kind = fourcc("DXT1"); break;
        case 74: case 75: kind = fourcc("DXT3"); break;
        case 77: case 78: kind = fourcc("DXT5"); break;
        case 79: case 80: kind = fourcc("BC4U"); break;
        case 82: case 83: kind = fourcc("BC5U"); break;
        case 28: case 29: return decode_plain(bytes.substr(at), width, height, Layout::Rgba8);
        case 60: case 61: return decode_plain(bytes.substr(at), width, height, Layout::Grey8);  // one channel, read as grey
        default: return dds_error("unsupported DXGI format");
      }
    }
    const unsigned char* data = p + at;
    const std::size_t size = bytes.size() - at;
    if (kind == fourcc("DXT1")) return decode_blocks(data, size, width, height, Blocks::Dxt1);
    // DXT2 and DXT4 go through the same decoding as DXT3 and DXT5.
    if (kind == fourcc("DXT2") || kind == fourcc("DXT3")) return decode_blocks(data, size, width, height, Blocks::Dxt3);
    if (kind == fourcc("DXT4") || kind == fourcc("DXT5")) return decode_blocks(data, size, width, height, Blocks::Dxt5);
    if (kind == fourcc("ATI1") || kind == fourcc("BC4U")) return decode_blocks(data, size, width, height, Blocks::Bc4);
    if (kind == fourcc("ATI2") || kind == fourcc("BC5U")) return decode_blocks(data, size, width, height, Blocks::Bc5);
    return dds_error("unsupported compression");
  }
  // Without a FourCC, the masks describe the pixels only when the RGB or luminance flag is set.
  if (flags & (kRgb | kLuminance)) return decode_masked(p + at, bytes.size() - at, width, height, pf);
  return dds_error("unsupported pixel format");
}

}  // namespace thelib::image
