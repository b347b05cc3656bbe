// BMP, TGA and DDS decoding: the variants that Windows tools, texture tools and old writers
// produce, built byte by byte here, and cut or lying files that must fail before allocating.
#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "test_env.h"
#include "thelib/image/image.h"

// The fixtures name only the fields that differ from a plain file.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

using qmtest::TempDir;
using thelib::image::Layout;
using thelib::image::load_image;

namespace {

using Pixels = std::vector<std::array<std::uint8_t, 4>>;  // RGBA, rows top to bottom

std::string le(std::uint64_t v, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += static_cast<char>((v >> (8 * i)) & 0xFF);
  return out;
}

std::string bytes(std::initializer_list<int> values) {
  std::string out;
  for (int v : values) out += static_cast<char>(v);
  return out;
}

struct Bmp {
  unsigned header = 40;
  std::int32_t width = 0, height = 0;
  unsigned bpp = 24;
  std::uint32_t compression = 0;
  std::vector<std::uint32_t> masks;         // after a 40-byte header, inside a larger one
  std::vector<std::array<int, 3>> palette;  // RGB
  std::string pixels;

  std::string file() const {
    std::string h;
    if (header == 12) {
      h = le(12, 4) + le(width, 2) + le(height, 2) + le(1, 2) + le(bpp, 2);
    } else {
      h = le(header, 4) + le(static_cast<std::uint32_t>(width), 4) + le(static_cast<std::uint32_t>(height), 4) +
          le(1, 2) + le(bpp, 2) + le(compression, 4) + le(pixels.size(), 4) + le(2835, 4) + le(2835, 4) +
          le(palette.size(), 4) + le(0, 4);
      std::string masks_bytes;
      for (auto m : masks) masks_bytes += le(m, 4);
      if (header > 40) masks_bytes.resize(header - 40, '\0');
      h += masks_bytes;
    }
    for (const auto& c : palette) {
      h += bytes({c[2], c[1], c[0]});
      if (header != 12) h += '\0';
    }
    return "BM" + le(14 + h.size() + pixels.size(), 4) + le(0, 4) + le(14 + h.size(), 4) + h + pixels;
  }
};

struct Tga {
  int type = 2;
  int map_type = 0, map_first = 0, map_bits = 0;
  std::string map;
  int width = 0, height = 0, bits = 24, descriptor = 0;
  std::string pixels;

  std::string file() const {
    const int entry = (map_bits + 7) / 8;
    return bytes({0, map_type, type}) + le(map_first, 2) + le(entry ? map.size() / entry : 0, 2) +
           bytes({map_bits}) + le(0, 2) + le(0, 2) + le(width, 2) + le(height, 2) + bytes({bits, descriptor}) + map +
           pixels;
  }
};

// A DDS file: the pixel format (flags, FourCC, bit count, four masks), an optional DX10 format.
std::string dds(std::uint32_t w, std::uint32_t h, std::uint32_t flags, const std::string& four_cc, unsigned bits,
                std::array<std::uint32_t, 4> masks, const std::string& data, int dxgi = -1) {
  std::string out = "DDS " + le(124, 4) + le(0x1007, 4) + le(h, 4) + le(w, 4) + std::string(4 * 3, '\0') +
                    std::string(4 * 11, '\0') + le(32, 4) + le(flags, 4) + (four_cc.empty() ? le(0, 4) : four_cc) +
                    le(bits, 4);
  for (auto m : masks) out += le(m, 4);
  out += le(0x1000, 4) + std::string(4 * 4, '\0');
  if (dxgi >= 0) out += le(dxgi, 4) + le(3, 4) + le(0, 4) + le(1, 4) + le(0, 4);
  return out + data;
}

struct DecodeCase {
  const char* name;  // the file name: its extension picks the decoder
  std::string file;
  std::uint32_t width, height;
  Layout layout;
  Pixels rgba;
};

void expect_decodes(const DecodeCase& c) {
  SCOPED_TRACE(c.name);
  TempDir dir;
  auto image = load_image(dir.write(c.name, c.file).string());
  ASSERT_TRUE(image.ok()) << image.error();
  EXPECT_EQ(image->width, c.width);
  EXPECT_EQ(image->height, c.height);
  EXPECT_EQ(image->layout, c.layout);
  const auto rgba = image->to_rgba8();
  ASSERT_EQ(rgba.data.size(), c.rgba.size() * 4);
  for (std::size_t i = 0; i < c.rgba.size(); ++i) {
    const std::array<std::uint8_t, 4> got = {rgba.data[i * 4], rgba.data[i * 4 + 1], rgba.data[i * 4 + 2],
                                             rgba.data[i * 4 + 3]};
    EXPECT_EQ(got, c.rgba[i]) << "pixel " << i;
  }
}

struct FailCase {
  const char* name;
  std::string file;
  std::string message;  // the start of the error text
};

void expect_fails(const FailCase& c) {
  SCOPED_TRACE(c.name);
  TempDir dir;
  auto image = load_image(dir.write(c.name, c.file).string());
  ASSERT_FALSE(image.ok());
  EXPECT_EQ(image.error().rfind(c.message, 0), 0u) << image.error();
}

constexpr std::array<std::uint8_t, 4> kRed = {255, 0, 0, 255}, kGreen = {0, 255, 0, 255}, kBlue = {0, 0, 255, 255},
                                      kWhite = {255, 255, 255, 255}, kBlack = {0, 0, 0, 255}, kClear = {0, 0, 0, 0};

// Rows of pixels, top to bottom as given, stored as 24-bit BGR padded to four bytes.
std::string bgr_rows(const std::vector<Pixels>& rows) {
  std::string out;
  for (const auto& row : rows) {
    std::string r;
    for (const auto& p : row) r += bytes({p[2], p[1], p[0]});
    r.resize((r.size() + 3) / 4 * 4, '\0');
    out += r;
  }
  return out;
}

}  // namespace

TEST(BmpDecoding, ReadsTheVariantsWindowsAndOs2ToolsWrite) {
  const std::vector<std::array<int, 3>> two = {{255, 0, 0}, {0, 0, 255}};
  const DecodeCase cases[] = {
      // OS/2 core header, 8-bit, only two palette entries stored: index 2 has no entry and is black.
      {"core8.bmp", Bmp{.header = 12, .width = 3, .height = 1, .bpp = 8, .palette = two, .pixels = bytes({0, 1, 2, 0})}.file(),
       3, 1, Layout::Rgb8, {kRed, kBlue, kBlack}},
      {"core1.bmp", Bmp{.header = 12, .width = 3, .height = 2, .bpp = 1, .palette = two,
                        .pixels = bytes({0x40, 0, 0, 0, 0xA0, 0, 0, 0})}.file(),
       3, 2, Layout::Rgb8, {kBlue, kRed, kBlue, kRed, kBlue, kRed}},
      {"core4.bmp", Bmp{.header = 12, .width = 3, .height = 1, .bpp = 4, .palette = two, .pixels = bytes({0x10, 0x10, 0, 0})}.file(),
       3, 1, Layout::Rgb8, {kBlue, kRed, kBlue}},
      // Rows stored bottom-up, and top-down under a negative height.
      {"bottom_up.bmp", Bmp{.width = 2, .height = 2, .pixels = bgr_rows({{kBlue, kWhite}, {kRed, kGreen}})}.file(),
       2, 2, Layout::Rgb8, {kRed, kGreen, kBlue, kWhite}},
      {"top_down.bmp", Bmp{.width = 2, .height = -2, .pixels = bgr_rows({{kRed, kGreen}, {kBlue, kWhite}})}.file(),
       2, 2, Layout::Rgb8, {kRed, kGreen, kBlue, kWhite}},
      // RLE8: a run, end of line, an absolute run of three (padded), end of bitmap.
      {"rle8.bmp", Bmp{.width = 3, .height = 2, .bpp = 8, .compression = 1, .palette = {{255, 0, 0}, {0, 0, 255}, {255, 255, 255}},
                       .pixels = bytes({3, 0, 0, 0, 0, 3, 1, 2, 1, 0, 0, 1})}.file(),
       3, 2, Layout::Rgb8, {kBlue, kWhite, kBlue, kRed, kRed, kRed}},
      // A run longer than what is left of its row ends at the row's end.
      {"rle8_long_run.bmp", Bmp{.width = 2, .height = 2, .bpp = 8, .compression = 1, .palette = two,
                                .pixels = bytes({4, 1, 0, 0, 2, 0, 0, 1})}.file(),
       2, 2, Layout::Rgb8, {kRed, kRed, kBlue, kBlue}},
      // RLE8 with a delta: the pixels it skips are transparent.
      {"rle8_skip.bmp", Bmp{.width = 3, .height = 2, .bpp = 8, .compression = 1, .palette = two,
                            .pixels = bytes({1, 1, 0, 2, 1, 1, 1, 1, 0, 1})}.file(),
       3, 2, Layout::Rgba8, {kClear, kClear, kBlue, kBlue, kClear, kClear}},
      // RLE4: a run alternates its two nibbles; an absolute run of three nibbles is padded.
      {"rle4.bmp", Bmp{.width = 4, .height = 2, .bpp = 4, .compression = 2, .palette = {{255, 0, 0}, {0, 0, 255}, {255, 255, 255}},
                       .pixels = bytes({4, 0x12, 0, 0, 0, 3, 0x21, 0x00, 0, 1})}.file(),
       4, 2, Layout::Rgba8, {kWhite, kBlue, kRed, kClear, kBlue, kWhite, kBlue, kWhite}},
      // The 56-byte header with its alpha mask.
      {"v3.bmp", Bmp{.header = 56, .width = 2, .height = 1, .bpp = 32, .compression = 3,
                     .masks = {0xFF0000, 0xFF00, 0xFF, 0xFF000000}, .pixels = bytes({0, 0, 255, 128, 255, 0, 0, 255})}.file(),
       2, 1, Layout::Rgba8, {{255, 0, 0, 128}, kBlue}},
      // Ten bits per colour and two of alpha.
      {"wide_masks.bmp", Bmp{.header = 124, .width = 2, .height = 1, .bpp = 32, .compression = 3,
                             .masks = {0x3FF00000, 0xFFC00, 0x3FF, 0xC0000000},
                             .pixels = le(0x3FFu << 20 | 0x200u << 10 | 0x40000000u, 4) + le(0x3FF | 0xC0000000u, 4)}.file(),
       2, 1, Layout::Rgba8, {{255, 128, 0, 85}, kBlue}},
      // 5-6-5 masks after a 40-byte header.
      {"rgb565.bmp", Bmp{.width = 2, .height = 1, .bpp = 16, .compression = 3, .masks = {0xF800, 0x7E0, 0x1F},
                         .pixels = le(0xF800, 2) + le(0x7E0, 2)}.file(),
       2, 1, Layout::Rgb8, {kRed, kGreen}},
      // A 32-bit file whose fourth bytes are all zero is opaque.
      {"bgrx.bmp", Bmp{.width = 1, .height = 1, .bpp = 32, .pixels = bytes({255, 0, 0, 0})}.file(), 1, 1, Layout::Rgba8, {kBlue}},
  };
  for (const auto& c : cases) expect_decodes(c);
}

TEST(BmpDecoding, RefusesDataShorterThanThePicture) {
  const FailCase cases[] = {
      // 54 bytes declaring 16384 x 16384 pixels.
      {"cut.bmp", Bmp{.width = 16384, .height = 16384}.file(), "Failed to decode BMP: truncated pixel data"},
      {"cut_row.bmp", Bmp{.width = 2, .height = 2, .pixels = bgr_rows({{kRed, kRed}}) + "\x01"}.file(),
       "Failed to decode BMP: truncated pixel data"},
      {"cut_rle.bmp", Bmp{.width = 300, .height = 300, .bpp = 8, .compression = 1, .palette = {{1, 2, 3}},
                          .pixels = bytes({255, 0, 0, 0})}.file(),
       "Failed to decode BMP: truncated pixel data"},
      // 56 bytes whose run-length data ends the picture at once: runs code at most 255 pixels
      // per two bytes, so such data can never fill 16384 x 16384 pixels.
      {"ends_at_once.bmp", Bmp{.width = 16384, .height = 16384, .bpp = 8, .compression = 1, .pixels = bytes({0, 1})}.file(),
       "Failed to decode BMP: truncated pixel data"},
      {"cut_absolute.bmp", Bmp{.width = 8, .height = 1, .bpp = 8, .compression = 1, .palette = {{1, 2, 3}},
                               .pixels = bytes({0, 8, 0, 0})}.file(),
       "Failed to decode BMP: truncated pixel data"},
      {"min_height.bmp", Bmp{.width = 1, .height = INT32_MIN}.file(), "Image too large: 1 x 2147483648 pixels"},
      {"huge.bmp", Bmp{.width = 100000, .height = -100000}.file(), "Image too large: 100000 x 100000 pixels"},
      {"jpeg_inside.bmp", Bmp{.width = 1, .height = 1, .compression = 4}.file(), "Failed to decode BMP: unsupported compression"},
  };
  for (const auto& c : cases) expect_fails(c);
}

TEST(TgaDecoding, ReadsEveryOriginMapAndRunLengthVariant) {
  const std::string bgra = bytes({0, 0, 255, 255, 0, 255, 0, 255, 255, 0, 0, 128});  // red, green, blue half-clear
  const DecodeCase cases[] = {
      // Bottom origin, 32-bit, run-length: the second stored row is the top one.
      {"rle32.tga", Tga{.type = 10, .width = 3, .height = 2, .bits = 32, .descriptor = 8,
                        .pixels = bytes({0x82, 0, 0, 255, 255, 0x02}) + bgra}.file(),
       3, 2, Layout::Rgba8, {kRed, kGreen, {0, 0, 255, 128}, kRed, kRed, kRed}},
      {"top24.tga", Tga{.width = 2, .height = 2, .descriptor = 0x20,
                        .pixels = bytes({0, 0, 255, 0, 255, 0, 255, 0, 0, 255, 255, 255})}.file(),
       2, 2, Layout::Rgb8, {kRed, kGreen, kBlue, kWhite}},
      {"right_to_left.tga", Tga{.width = 2, .height = 1, .descriptor = 0x30, .pixels = bytes({0, 0, 255, 255, 0, 0})}.file(),
       2, 1, Layout::Rgb8, {kBlue, kRed}},
      // A colour map starting at entry 5: index 5 is its first colour; index 2 lies before it.
      {"map_first.tga", Tga{.type = 1, .map_type = 1, .map_first = 5, .map_bits = 24, .map = bytes({0, 0, 255, 255, 0, 0}),
                            .width = 3, .height = 1, .bits = 8, .descriptor = 0x20, .pixels = bytes({6, 5, 2})}.file(),
       3, 1, Layout::Rgb8, {kBlue, kRed, kBlack}},
      // A true-colour image carrying a colour map it does not use.
      {"unused_map.tga", Tga{.map_type = 1, .map_bits = 24, .map = bytes({1, 2, 3, 4, 5, 6}), .width = 1, .height = 1,
                             .descriptor = 0x20, .pixels = bytes({0, 255, 0})}.file(),
       1, 1, Layout::Rgb8, {kGreen}},
      {"grey_rle.tga", Tga{.type = 11, .width = 3, .height = 1, .bits = 8, .descriptor = 0x20, .pixels = bytes({0x82, 77})}.file(),
       3, 1, Layout::Grey8, {{77, 77, 77, 255}, {77, 77, 77, 255}, {77, 77, 77, 255}}},
      {"rgb555.tga", Tga{.width = 2, .height = 1, .bits = 16, .descriptor = 0x20, .pixels = le(0x7C00, 2) + le(0x1F, 2)}.file(),
       2, 1, Layout::Rgb8, {kRed, kBlue}},
      // Run-length packets may run across rows.
      {"across_rows.tga", Tga{.type = 10, .width = 2, .height = 2, .descriptor = 0x20,
                              .pixels = bytes({0x82, 0, 0, 255, 0, 255, 255, 255})}.file(),
       2, 2, Layout::Rgb8, {kRed, kRed, kRed, kWhite}},
  };
  for (const auto& c : cases) expect_decodes(c);
}

TEST(TgaDecoding, RefusesDataShorterThanThePicture) {
  const FailCase cases[] = {
      // 18 bytes declaring 16384 x 16384 pixels, plain and run-length.
      {"cut.tga", Tga{.width = 16384, .height = 16384}.file(), "Failed to decode TGA: truncated pixel data"},
      {"cut_rle.tga", Tga{.type = 10, .width = 16384, .height = 16384, .pixels = bytes({0xFF, 1, 2, 3})}.file(),
       "Failed to decode TGA: truncated pixel data"},
      {"cut_packet.tga", Tga{.type = 10, .width = 2, .height = 1, .pixels = bytes({0x01, 1, 2, 3})}.file(),
       "Failed to decode TGA: truncated pixel data"},
      {"cut_map.tga", Tga{.type = 1, .map_type = 1, .map_bits = 24, .map = bytes({1, 2, 3}), .width = 1, .height = 1, .bits = 8}
                          .file()
                          .substr(0, 19),
       "Failed to decode TGA: truncated colour map"},
      {"no_map.tga", Tga{.type = 1, .width = 1, .height = 1, .bits = 8, .pixels = bytes({0})}.file(),
       "Failed to decode TGA: colour-mapped image without a colour map"},
  };
  for (const auto& c : cases) expect_fails(c);
}

TEST(DdsDecoding, ReadsLuminanceAndTheRedGreenBlockFormats) {
  constexpr std::uint32_t kLuminance = 0x20000, kFourCC = 0x4;
  // Blocks with end points 200 and 100: index 0 is 200, 1 is 100, 2 is (6 * 200 + 100) / 7.
  const DecodeCase cases[] = {
      {"l8.dds", dds(2, 1, kLuminance, "", 8, {0xFF, 0, 0, 0}, bytes({10, 200})), 2, 1, Layout::Grey8,
       {{10, 10, 10, 255}, {200, 200, 200, 255}}},
      // The same file with empty masks, as some writers leave them.
      {"l8_nomask.dds", dds(2, 1, kLuminance, "", 8, {0, 0, 0, 0}, bytes({10, 200})), 2, 1, Layout::Grey8,
       {{10, 10, 10, 255}, {200, 200, 200, 255}}},
      // Masks naming bits the pixel does not have: read as the empty ones are.
      {"l8_outside.dds", dds(2, 1, kLuminance, "", 8, {0xFF000000, 0, 0, 0}, bytes({10, 200})), 2, 1, Layout::Grey8,
       {{10, 10, 10, 255}, {200, 200, 200, 255}}},
      {"la8_outside.dds", dds(2, 1, kLuminance | 0x1, "", 16, {0xFF000000, 0, 0, 0xFF0000}, bytes({10, 128, 200, 255})),
       2, 1, Layout::GreyAlpha8, {{10, 10, 10, 128}, {200, 200, 200, 255}}},
      {"bc4.dds", dds(2, 1, kFourCC, "BC4U", 0, {}, bytes({200, 100}) + le(0b001001, 6)), 2, 1, Layout::Grey8,
       {{100, 100, 100, 255}, {100, 100, 100, 255}}},
      {"ati1.dds", dds(3, 1, kFourCC, "ATI1", 0, {}, bytes({200, 100}) + le(0b010001000, 6)), 3, 1, Layout::Grey8,
       {{200, 200, 200, 255}, {100, 100, 100, 255}, {186, 186, 186, 255}}},
      {"bc5.dds", dds(1, 1, kFourCC, "ATI2", 0, {}, bytes({10, 0}) + le(0, 6) + bytes({250, 0}) + le(0, 6)), 1, 1,
       Layout::Rgb8, {{10, 250, 0, 255}}},
      {"r8_dx10.dds", dds(2, 1, kFourCC, "DX10", 0, {}, bytes({10, 200}), 61), 2, 1, Layout::Grey8,
       {{10, 10, 10, 255}, {200, 200, 200, 255}}},
      {"bc4_dx10.dds", dds(1, 1, kFourCC, "DX10", 0, {}, bytes({77, 0}) + le(0, 6), 80), 1, 1, Layout::Grey8,
       {{77, 77, 77, 255}}},
  };
  for (const auto& c : cases) expect_decodes(c);
  const FailCase cut[] = {
      {"cut_bc5.dds", dds(8, 8, kFourCC, "BC5U", 0, {}, std::string(60, '\0')), "Failed to decode DDS: truncated pixel data"},
      {"cut_rgba_dx10.dds", dds(16384, 16384, kFourCC, "DX10", 0, {}, "", 28), "Failed to decode DDS: truncated pixel data"},
  };
  for (const auto& c : cut) expect_fails(c);
}
