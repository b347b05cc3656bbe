#pragma once
// The lossless PNG optimiser: reads a PNG tolerantly (checksums are not trusted), reduces the
// pixel representation where that loses nothing, tries four row-filter strategies and writes the
// smallest result, keeping every ancillary chunk in its place.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "thelib/result.h"

namespace thelib::image::png_opt {

struct Chunk {
  std::string type;  // four letters
  std::string data;
};

// A PNG file's chunks as read, with the image data joined.
struct PngFile {
  std::uint32_t width = 0, height = 0;
  std::uint8_t depth = 0, color_type = 0, interlace = 0;
  std::vector<Chunk> before_idat;  // everything between IHDR and the first IDAT, PLTE included
  std::vector<Chunk> after_idat;   // everything after the image data but IEND
  std::string idat;
  bool animated = false;
};

Result<PngFile> read_chunks(std::string_view bytes);

// How pixels are stored: colour type, bit depth, palette with alphas, colour key. Samples
// are kept unpacked: one byte each up to 8 bits, two big-endian bytes at 16 bits.
struct Format {
  std::uint8_t color_type = 0, depth = 8;
  std::vector<std::array<std::uint8_t, 4>> palette;  // RGBA
  std::optional<std::array<std::uint16_t, 3>> key;   // tRNS of grey (one value) or RGB files
  std::vector<int> origin;  // for a rebuilt palette: each entry's index in the file's, or -1
};

struct Raster {
  std::uint32_t width = 0, height = 0;
  Format format;
  std::vector<std::uint8_t> samples;
};

unsigned channels(std::uint8_t color_type);

// Decodes the image data (interlaced or not) into unpacked samples.
Result<Raster> decode_raster(const PngFile& png);

// The lossless alternatives to try, the most reduced first; each comes with the ancillary
// chunks converted to it. Animated files are never reduced.
struct Candidate {
  Raster raster;
  std::vector<Chunk> before_idat;
  std::vector<Chunk> after_idat;
};
std::vector<Candidate> reduce(const PngFile& png, Raster raster);

// The smallest zlib stream of the candidates' filtered rows: every candidate and filter strategy
// compressed quickly, the best again at the highest level. Sets `chosen` to the winner's index.
std::string compress_best(const std::vector<Candidate>& candidates, std::size_t& chosen);

// A zlib stream of the bytes at the highest compression level.
std::string deflate_best(std::string_view raw);

// The whole optimisation of a file's bytes.
Result<std::string> optimize(std::string_view bytes);

}  // namespace thelib::image::png_opt
