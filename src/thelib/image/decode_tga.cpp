// Truevision TGA: colour-mapped, true-colour and greyscale images, plain or run-length encoded,
// stored from any corner.
#include <algorithm>
#include <array>
#include <cstring>
#include <vector>

#include "thelib/image/codecs.h"

namespace thelib::image {

namespace {

Error tga_error(const char* why) { return fail(std::string("Failed to decode TGA: ") + why); }

// 15- and 16-bit colours: five bits per channel, the top bit unused.
void rgb555(std::uint16_t v, std::uint8_t* out) {
  const unsigned r = (v >> 10) & 31, g = (v >> 5) & 31, b = v & 31;
  out[0] = static_cast<std::uint8_t>(r << 3 | r >> 2);
  out[1] = static_cast<std::uint8_t>(g << 3 | g >> 2);
  out[2] = static_cast<std::uint8_t>(b << 3 | b >> 2);
}

// One stored colour (little-endian BGR order) as RGB or RGBA.
void colour(const unsigned char* in, unsigned bits, std::uint8_t* out) {
  // 15- and 16-bit entries go through rgb555, and alpha is written only for 32-bit colours.
  if (bits <= 16) return rgb555(le16(in), out);
  out[0] = in[2], out[1] = in[1], out[2] = in[0];
  if (bits == 32) out[3] = in[3];
}

struct Format {
  unsigned kind = 0;  // 1 colour-mapped, 2 true-colour, 3 greyscale
  unsigned bits = 0;
  // in_bytes is the stored size of one pixel, and out_channels the output channels per pixel.
  unsigned in_bytes = 0;
  unsigned out_channels = 0;
  std::uint32_t map_first = 0;
  unsigned map_bits = 0;
  // Map entries are converted once up front, so each pixel becomes a plain copy.
  std::vector<std::uint8_t> map;  // out_channels bytes per entry, from index map_first on
};

void convert(const Format& f, const unsigned char* in, std::uint8_t* out) {
  switch (f.kind) {
    case 1: {
      // Indices take 8 or 16 bits, as the pixel depth says.
      const std::uint32_t index = f.bits == 8 ? in[0] : le16(in);
      const std::uint64_t at = (std::uint64_t{index} - f.map_first) * f.out_channels;
      // Indices outside the stored map read as zero.
      if (index >= f.map_first && at < f.map.size())
        std::memcpy(out, f.map.data() + at, f.out_channels);
      else
        std::memset(out, 0, f.out_channels);
      return;
    }
    case 2:
      return colour(in, f.bits, out);
    default:
      // For 16-bit greyscale the second byte is copied as alpha.
      out[0] = in[0];
      if (f.bits == 16) out[1] = in[1];
  }
}

}  // namespace

Result<Image> decode_tga(std::string_view bytes) {
  const auto* p = ubytes(bytes);
  if (bytes.size() < 18) return tga_error("not a TGA file");
  const unsigned id_length = p[0], map_type = p[1], type = p[2];
  const std::uint32_t map_first = le16(p + 3), map_length = le16(p + 5);
  const unsigned map_bits = p[7];
  const std::uint32_t width = le16(p + 12), height = le16(p + 14);
  const unsigned bits = p[16], descriptor = p[17];
  // Bit 3 of the type flags run-length coding. Masking with ~11 refuses any other bit, leaving
  // types 1 to 3 and 9 to 11.
  const bool rle = type & 8;
  Format f;
  f.kind = type & ~8u;
  f.bits = bits;
  if (map_type > 1) return tga_error("not a TGA file");
  if (f.kind < 1 || f.kind > 3 || (type & ~11u)) return tga_error("unsupported image type");
  if (f.kind == 1 && map_type != 1) return tga_error("colour-mapped image without a colour map");
  if (width == 0 || height == 0) return tga_error("invalid image size");
  QM_TRY(check_pixel_count(width, height));
  const bool depth_ok = f.kind == 1   ? bits == 8 || bits == 16
                        : f.kind == 2 ? bits == 15 || bits == 16 || bits == 24 || bits == 32
                                      : bits == 8 || bits == 16;
  if (!depth_ok) return tga_error("unsupported bit depth");
  f.in_bytes = (bits + 7) / 8;
  Layout layout =
      f.kind == 3 ? (bits == 16 ? Layout::GreyAlpha8 : Layout::Grey8) : (bits == 32 ? Layout::Rgba8 : Layout::Rgb8);

  // at moves past the 18-byte header and the image ID.
  std::uint64_t at = 18 + std::uint64_t{id_length};
  if (map_type == 1) {
    const unsigned entry_bytes = (map_bits + 7) / 8;
    const std::uint64_t map_bytes = std::uint64_t{map_length} * entry_bytes;
    if (bytes.size() < at + map_bytes) return tga_error("truncated colour map");
    // A true-colour or greyscale image may carry a colour map it does not use.
    if (f.kind == 1) {
      if (map_bits != 15 && map_bits != 16 && map_bits != 24 && map_bits != 32)
        return tga_error("unsupported colour map entry size");
      // Colour-mapped output takes its layout from the map's entry size, not from the 8- or 16-bit
      // indices.
      layout = map_bits == 32 ? Layout::Rgba8 : Layout::Rgb8;
      f.out_channels = map_bits == 32 ? 4 : 3;
      f.map_first = map_first;
      f.map.resize(std::size_t{map_length} * f.out_channels);
      for (std::uint32_t i = 0; i < map_length; ++i)
        colour(p + at + i * entry_bytes, map_bits, &f.map[i * f.out_channels]);
    }
    at += map_bytes;
  }
  // For colour-mapped images this equals the value set from the map. For the others it comes from
  // the pixel depth.
  f.out_channels = channels_of(layout);

  // Refuse data too short for the declared picture before allocating it: a run-length packet
  // codes at most 128 pixels.
  const std::uint64_t pixels = std::uint64_t{width} * height;
  // Each run-length packet holds at least a header byte and one pixel. For 1000 pixels at 24 bits
  // that is 8 packets * 4 = 32 bytes.
  const std::uint64_t least = rle ? (pixels + 127) / 128 * (1 + f.in_bytes) : pixels * f.in_bytes;
  // The min keeps the subtraction in range when the ID or the map's end lies past the data.
  if (bytes.size() - std::min<std::uint64_t>(at, bytes.size()) < least) return tga_error("truncated pixel data");

  QM_TRY_ASSIGN(image, Image::make(width, height, layout));
  std::uint8_t* out = image.data.data();
  const unsigned oc = f.out_channels;
  const std::size_t row_bytes = image.row_bytes();
  // Rows are stored from the bottom unless the descriptor says top; columns from the left
  // unless it says right.
  const bool bottom_up = !(descriptor & 0x20);
  if (!rle) {
    const unsigned char* in = p + at;
    for (std::uint32_t y = 0; y < height; ++y) {
      std::uint8_t* o = out + (bottom_up ? height - 1 - y : y) * row_bytes;
      // 24- and 32-bit true colour is reordered inline, giving the same result as colour() for
      // these depths.
      if (f.kind == 2 && bits >= 24) {
        for (std::uint32_t x = 0; x < width; ++x, in += f.in_bytes, o += oc) {
          o[0] = in[2], o[1] = in[1], o[2] = in[0];
          if (oc == 4) o[3] = in[3];
        }
      } else {
        for (std::uint32_t x = 0; x < width; ++x, in += f.in_bytes, o += oc) convert(f, in, o);
      }
    }
  } else {
    std::uint64_t k = 0;
    while (k < pixels) {
      if (at >= bytes.size()) return tga_error("truncated pixel data");
      const unsigned head = p[at++];
      // A packet reaching past the last pixel is clipped to the pixels left.
      const std::uint64_t count = std::min<std::uint64_t>((head & 127) + 1, pixels - k);
      if (head & 128) {
        if (bytes.size() - at < f.in_bytes) return tga_error("truncated pixel data");
        // A run packet converts its one stored pixel once and copies it to the rest of the run.
        convert(f, p + at, out + k * oc);
        for (std::uint64_t j = 1; j < count; ++j) std::memcpy(out + (k + j) * oc, out + k * oc, oc);
        at += f.in_bytes;
      } else {
        if (bytes.size() - at < count * f.in_bytes) return tga_error("truncated pixel data");
        for (std::uint64_t j = 0; j < count; ++j) convert(f, p + at + j * f.in_bytes, out + (k + j) * oc);
        // A raw packet advances by its full stored length even when its count was clipped.
        at += ((head & 127) + 1) * std::uint64_t{f.in_bytes};
      }
      k += count;
    }
    // Packets are decoded in storage order into consecutive pixels, so a bottom-up picture is put
    // right by swapping whole rows afterwards.
    if (bottom_up) {
      std::vector<std::uint8_t> swap(row_bytes);
      for (std::uint32_t y = 0; y < height / 2; ++y) {
        std::uint8_t* a = out + y * row_bytes;
        std::uint8_t* b = out + (height - 1 - y) * row_bytes;
        std::memcpy(swap.data(), a, row_bytes);
        std::memcpy(a, b, row_bytes);
        std::memcpy(b, swap.data(), row_bytes);
      }
    }
  }
  // Descriptor bit 4 means columns run right to left. Each row is mirrored: for width 5, x 0 swaps
  // with 4 and 1 with 3, and x 2 stays.
  if (descriptor & 0x10) {
    for (std::uint32_t y = 0; y < height; ++y) {
      std::uint8_t* row = out + y * row_bytes;
      for (std::uint32_t x = 0; x < width / 2; ++x)
        std::swap_ranges(row + x * oc, row + (x + 1) * oc, row + (width - 1 - x) * oc);
    }
  }
  return image;
}

}  // namespace thelib::image
