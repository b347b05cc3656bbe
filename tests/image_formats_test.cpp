// Radiance HDR, QOI, JPEG, TIFF and OpenEXR: the variants other readers decode, and cut or damaged files,
// each made here in a few bytes (JPEG, TIFF and OpenEXR files through their libraries).
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include <Imath/half.h>
#include <OpenEXR/ImfRgbaFile.h>
#include <gtest/gtest.h>
#include <jpeglib.h>
#include <tiffio.h>
#include <zlib.h>

#include "test_env.h"
#include "thelib/image/codecs.h"
#include "thelib/image/image.h"

using thelib::image::Image;
using thelib::image::Layout;

namespace {

// Turns each int into one char, so the values are byte values from 0 to 255; it spells the magic
// numbers, opcodes and hand-made file bytes throughout these tests.
std::string bytes(std::initializer_list<int> values) {
  std::string s;
  for (int v : values) s += static_cast<char>(v);
  return s;
}

// Big-endian: the most significant byte comes first, so 20 becomes 0, 0, 0, 20, as the width and
// height fields of a QOI header need.
std::string be32(std::uint32_t v) { return bytes({int(v >> 24), int(v >> 16 & 255), int(v >> 8 & 255), int(v & 255)}); }

// Reads the decoded bytes back as floats in host order, for the F32 layouts; the size is divided
// by 4 because each float takes four bytes.
std::vector<float> floats_of(const Image& image) {
  std::vector<float> out(image.data.size() / 4);
  std::memcpy(out.data(), image.data.data(), image.data.size());
  return out;
}

// The same for 16-bit layouts: two bytes per sample, in host order.
std::vector<std::uint16_t> words_of(const Image& image) {
  std::vector<std::uint16_t> out(image.data.size() / 2);
  std::memcpy(out.data(), image.data.data(), image.data.size());
  return out;
}

// --- Radiance HDR ---

constexpr std::uint32_t kHdrW = 20, kHdrH = 3;

// One RGBE pixel: red, green and blue mantissas, then the shared exponent. Columns 0 to 8 are one
// value per row, so the RLE coder makes runs of 9; from column 9 every byte changes from one
// column to the next. For example, x = 10, y = 1 gives {110, 50, 245, 121}.
std::array<std::uint8_t, 4> hdr_pixel(std::uint32_t x, std::uint32_t y) {
  // Runs on the left, changing values on the right, so that both codings occur.
  if (x < 9) return {std::uint8_t(100 + y), 50, 7, 130};
  // The exponent cycles 120, 121, 122 from x = 9, so no two neighbours are equal and the exponent
  // channel there is always literal.
  return {std::uint8_t(x * 11), std::uint8_t(y * 40 + x), std::uint8_t(255 - x), std::uint8_t(120 + x % 3)};
}

// The blank line ends the header. "-Y 3 +X 20" is the resolution line: 3 rows from the top, each
// 20 pixels from left to right.
std::string hdr_header(std::string_view format = "32-bit_rle_rgbe") {
  return "#?RADIANCE\nFORMAT=" + std::string(format) + "\nEXPOSURE=1.0\n\n-Y " + std::to_string(kHdrH) + " +X " +
         std::to_string(kHdrW) + "\n";
}

// Per-component runs: runs of three or more equal bytes, literal stretches between them.
std::string hdr_rle() {
  // Each scan line is stored as four separate component lines, each coded with runs and literals.
  std::string out = hdr_header();
  for (std::uint32_t y = 0; y < kHdrH; ++y) {
    // This marker starts a new-style scan line: 2, 2, then the width as a high and a low byte. The
    // high byte is written as 0, which is only right for widths under 256.
    out += bytes({2, 2, 0, int(kHdrW)});
    // Components are coded one after another in the order R, G, B, E, each over the whole row.
    for (int c = 0; c < 4; ++c) {
      std::vector<std::uint8_t> line;
      // Collects component c of every pixel in the row.
      for (std::uint32_t x = 0; x < kHdrW; ++x) line.push_back(hdr_pixel(x, y)[c]);
      for (std::size_t x = 0; x < line.size();) {
        // Counts how many bytes from x on equal line[x].
        std::size_t run = 1;
        while (x + run < line.size() && line[x + run] == line[x]) ++run;
        // A run is a count byte with the high bit set (128 + run), then the value. With a width of
        // 20, run is at most 20 and fits. For row 0, red gives 137, 100 for the nine pixels of
        // value 100.
        if (run >= 3) {
          out += bytes({int(128 + run), line[x]});
          x += run;
          continue;
        }
        // A literal stretch goes on until the next position where three equal bytes begin. Here it
        // is never empty, because a run of three did not start at x.
        std::size_t lit = 0;
        while (x + lit < line.size() && !(x + lit + 2 < line.size() && line[x + lit] == line[x + lit + 1] &&
                                          line[x + lit] == line[x + lit + 2]))
          ++lit;
        // The count byte of a literal stretch is at most 20 and stays below 128, so the decoder
        // can tell it from a run. Red in row 0 gives 11, then 99, 110, ..., 209.
        out += static_cast<char>(lit);
        out.append(reinterpret_cast<const char*>(line.data() + x), lit);
        x += lit;
      }
    }
  }
  return out;
}

// Flat pixels; with `old_runs`, a repeated pixel as (1, 1, 1, count).
std::string hdr_flat(bool old_runs) {
  // Plain pixels of four bytes each, with no scan line marker.
  std::string out = hdr_header();
  for (std::uint32_t y = 0; y < kHdrH; ++y) {
    for (std::uint32_t x = 0; x < kHdrW; ++x) {
      // An old-style run is a pixel of 1, 1, 1, with the repeat count in the exponent byte. It
      // repeats the pixel before it, so it cannot come first in a row.
      if (old_runs && x == 1) {
        out += bytes({1, 1, 1, 8});  // pixels 1 to 8 repeat pixel 0
        // Set to 8 so that the loop's ++x resumes at column 9, the first pixel that differs. The
        // eight pixels 1 to 8 all equal pixel 0, because x < 9.
        x = 8;
        continue;
      }
      // Every pixel the old run did not cover is written out in full.
      const auto px = hdr_pixel(x, y);
      out.append(reinterpret_cast<const char*>(px.data()), 4);
    }
  }
  return out;
}

// The floats every coding must decode to, in RgbF32 order, rows from top to bottom.
std::vector<float> hdr_expected() {
  std::vector<float> out;
  for (std::uint32_t y = 0; y < kHdrH; ++y)
    for (std::uint32_t x = 0; x < kHdrW; ++x) {
      const auto px = hdr_pixel(x, y);
      // Mantissa times 2^(E − 136), which is (m / 256) · 2^(E − 128). For example, 100 with E =
      // 130 gives 100 / 64 = 1.5625. Only powers of two are involved, so the exact float
      // comparison holds.
      for (int c = 0; c < 3; ++c) out.push_back(px[c] * std::ldexp(1.0f, px[3] - 136));
    }
  return out;
}

// --- QOI ---

std::string qoi_header(std::uint32_t w, std::uint32_t h, int channels) {
  // Makes the 14-byte QOI header: the magic, width and height big-endian, the channel count, and
  // colour space 0.
  return "qoif" + be32(w) + be32(h) + bytes({channels, 0});
}
// The end marker: seven zero bytes, then 1.
const std::string kQoiEnd = bytes({0, 0, 0, 0, 0, 0, 0, 1});

// Every operation once, on a 4 x 2 RGBA image; the pixels it decodes to follow.
const std::string kQoiOps = bytes({
    0xff, 10, 20, 30, 40,  // RGBA
    0x40 | 3 << 4 | 1 << 2 | 2,  // DIFF: +1, -1, 0
    0x80 | 34, 0x9a,  // LUMA: dg +2, dr-dg +1, db-dg +2
    0xfe, 200, 100, 50,  // RGB
    0xc0 | 2,  // RUN of 3
    (10 * 3 + 20 * 5 + 30 * 7 + 40 * 11) % 64,  // INDEX of the first pixel
});
// Traced through the operations: DIFF turns 10, 20, 30 into 11, 19, 30. LUMA adds dg = 2 to green,
// dg + 1 = 3 to red and dg + 2 = 4 to blue, giving 14, 21, 34. RGB keeps alpha 40. RUN repeats
// 200, 100, 50, 40 three times. INDEX brings back the first pixel, which makes 8 pixels for 4 × 2.
const std::vector<std::uint8_t> kQoiPixels = {10, 20, 30, 40,  11, 19, 30, 40,  14, 21, 34, 40,  200, 100, 50, 40,
                                              200, 100, 50, 40, 200, 100, 50, 40, 200, 100, 50, 40, 10, 20, 30, 40};

// --- JPEG ---

// A small colour picture with detail in it, as a baseline or progressive JPEG.
std::string make_jpeg(int w, int h, bool progressive) {
  // Compresses a synthetic 3-channel picture into a memory buffer with libjpeg.
  jpeg_compress_struct cinfo{};
  jpeg_error_mgr jerr{};
  cinfo.err = jpeg_std_error(&jerr);
  jpeg_create_compress(&cinfo);
  unsigned char* out = nullptr;
  unsigned long size = 0;
  // libjpeg allocates and grows the output buffer and reports its final size. The caller owns it,
  // so it is freed at the end.
  jpeg_mem_dest(&cinfo, &out, &size);
  cinfo.image_width = static_cast<JDIMENSION>(w);
  cinfo.image_height = static_cast<JDIMENSION>(h);
  cinfo.input_components = 3;
  cinfo.in_color_space = JCS_RGB;
  // jpeg_set_defaults reads in_color_space, so the input description has to be set before it.
  jpeg_set_defaults(&cinfo);
  // Quality 90, with the quantisation tables forced into the baseline range.
  jpeg_set_quality(&cinfo, 90, TRUE);
  // A progressive scan script replaces the single sequential scan. It has to come after the
  // defaults, which would reset it.
  if (progressive) jpeg_simple_progression(&cinfo);
  jpeg_start_compress(&cinfo, TRUE);
  // One RGB row buffer, refilled for each scan line.
  std::vector<unsigned char> row(static_cast<std::size_t>(w) * 3);
  while (cinfo.next_scanline < cinfo.image_height) {
    const int y = static_cast<int>(cinfo.next_scanline);
    for (int x = 0; x < w; ++x) {
      // Gradients plus an XOR texture, so the picture has detail in it. The casts wrap values past
      // 255.
      row[x * 3] = static_cast<unsigned char>(x * 7 + y);
      row[x * 3 + 1] = static_cast<unsigned char>((x ^ y) * 5);
      row[x * 3 + 2] = static_cast<unsigned char>(y * 9);
    }
    JSAMPROW rows[] = {row.data()};
    jpeg_write_scanlines(&cinfo, rows, 1);
  }
  jpeg_finish_compress(&cinfo);
  jpeg_destroy_compress(&cinfo);
  // Copies the compressed bytes before the libjpeg buffer is freed.
  std::string jpeg(reinterpret_cast<char*>(out), size);
  std::free(out);
  return jpeg;
}

// Where the first marker of `code` starts.
std::size_t marker_at(const std::string& jpeg, int code) {
  // Offset of the first 0xFF, code pair, or npos when there is none. 0xda is SOS, 0xc0 baseline
  // SOF and 0xc2 progressive SOF.
  return jpeg.find(bytes({0xff, code}));
}

// --- TIFF ---

struct TiffSpec {
  // By default a 2 × 1 RGB picture with 8-bit unsigned samples.
  std::uint32_t width = 2, height = 1;
  std::uint16_t photometric = PHOTOMETRIC_RGB;
  std::uint16_t samples = 3;
  std::uint16_t bits = 8;
  std::uint16_t format = SAMPLEFORMAT_UINT;
  std::uint16_t extra = 0;  // the kind of one extra sample, 0 for none
  std::uint16_t orientation = ORIENTATION_TOPLEFT;
  // True stores each sample as its own plane (separate planar configuration). False interleaves
  // the samples within each pixel.
  bool planes = false;
  std::uint32_t tile = 0;  // tile size, 0 for strips
  std::uint32_t rows = 0;  // rows per strip, 0 for one strip
  std::uint16_t compression = COMPRESSION_NONE;
  int sgilog_format = -1;  // the form the SGI log codec is handed samples in, -1 for none
  std::vector<std::uint16_t> palette;  // 256 entries per channel when photometric is palette
};

// Writes the packed samples (interleaved, or plane after plane) as one strip or as tiles.
std::string make_tiff(const qmtest::TempDir& dir, const TiffSpec& s, const std::string& packed) {
  // Each call writes the same path, replacing the last file, and returns its bytes.
  const auto path = dir / "image.tiff";
  TIFF* tif = TIFFOpen(path.c_str(), "w");
  EXPECT_NE(tif, nullptr);
  TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, s.width);
  TIFFSetField(tif, TIFFTAG_IMAGELENGTH, s.height);
  TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, s.samples);
  TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, s.bits);
  TIFFSetField(tif, TIFFTAG_SAMPLEFORMAT, s.format);
  TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, s.photometric);
  TIFFSetField(tif, TIFFTAG_PLANARCONFIG, s.planes ? PLANARCONFIG_SEPARATE : PLANARCONFIG_CONTIG);
  TIFFSetField(tif, TIFFTAG_ORIENTATION, s.orientation);
  TIFFSetField(tif, TIFFTAG_COMPRESSION, s.compression);
  // The SGI log data format is a codec tag. It is set after the compression so that the SGI log
  // codec is in place to take it.
  if (s.sgilog_format >= 0) TIFFSetField(tif, TIFFTAG_SGILOGDATAFMT, s.sgilog_format);
  if (s.extra) {
    std::uint16_t kinds[] = {s.extra};
    // Exactly one extra sample is declared, of kind s.extra.
    TIFFSetField(tif, TIFFTAG_EXTRASAMPLES, 1, kinds);
  }
  if (!s.palette.empty())
    TIFFSetField(tif, TIFFTAG_COLORMAP, s.palette.data(), s.palette.data() + 256, s.palette.data() + 512);
  // Samples in one row of one plane: 1 when planes are separate, all of them when interleaved.
  const unsigned per_plane = s.planes ? 1 : s.samples;
  // Bytes per row, with bits rounded up to a whole byte. Three 12-bit grey samples are 36 bits, so
  // 5 bytes; two 12-bit RGB pixels are 72 bits, so 9 bytes.
  const std::size_t row_bytes = (std::size_t{s.width} * per_plane * s.bits + 7) / 8;
  const unsigned planes = s.planes ? s.samples : 1;
  if (s.tile == 0) {
    // Rows per strip; when s.rows is 0, the whole height goes in one strip.
    const std::uint32_t rows = s.rows ? s.rows : s.height;
    TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, rows);
    for (unsigned p = 0; p < planes; ++p)
      for (std::uint32_t y = 0; y < s.height; y += rows) {
        // `packed` holds plane after plane, each height × row_bytes long. The last strip of a
        // plane may be shorter; the min takes care of that, e.g. 1024 rows in strips of 100 leave
        // 24.
        std::string strip = packed.substr(row_bytes * (s.height * p + y), row_bytes * std::min(rows, s.height - y));
        // libtiff gives the strip number for this row and plane.
        TIFFWriteEncodedStrip(tif, TIFFComputeStrip(tif, y, static_cast<std::uint16_t>(p)), strip.data(),
                              static_cast<tmsize_t>(strip.size()));
      }
  } else {
    TIFFSetField(tif, TIFFTAG_TILEWIDTH, s.tile);
    TIFFSetField(tif, TIFFTAG_TILELENGTH, s.tile);
    // Bytes in one tile row. This assumes a tile row of samples ends on a whole byte.
    const std::size_t tile_row = std::size_t{s.tile} * per_plane * s.bits / 8;
    for (unsigned p = 0; p < planes; ++p)
      for (std::uint32_t ty = 0; ty < s.height; ty += s.tile)
        for (std::uint32_t tx = 0; tx < s.width; tx += s.tile) {
          // The tile starts as zeros, because the picture can be smaller than one tile: a 2 × 1
          // picture in a 16 × 16 tile fills 2 bytes of each plane's first row.
          std::string tile(tile_row * s.tile, '\0');
          // Byte offset of the tile's first column within a row of the plane.
          const std::size_t from = std::size_t{tx} * per_plane * s.bits / 8;
          for (std::uint32_t y = ty; y < s.height && y < ty + s.tile; ++y) {
            // Copies only what is left of the row after `from`, so tiles at the right edge take a
            // partial row.
            const std::size_t n = std::min(tile_row, row_bytes - from);
            // Copies row y of plane p into the tile's matching row.
            tile.replace(tile_row * (y - ty), n, packed.substr(row_bytes * (y + std::size_t{s.height} * p) + from, n));
          }
          TIFFWriteTile(tif, tile.data(), tx, ty, 0, static_cast<std::uint16_t>(p));
        }
  }
  TIFFClose(tif);
  // The file is closed first, so libtiff has written everything before it is read back.
  return qmtest::read_file(path);
}

// Little-endian 16-bit value, low byte first, as the "II" byte order of a hand-made TIFF needs.
std::string le16(std::uint16_t v) { return bytes({v & 255, v >> 8}); }
// Little-endian 32-bit value: the low 16-bit half, then the high half.
std::string le32(std::uint32_t v) { return le16(static_cast<std::uint16_t>(v & 0xffff)) + le16(static_cast<std::uint16_t>(v >> 16)); }

// One field of a hand-made TIFF directory: SHORT or LONG values, kDataAt standing for the
// offset of the file's data.
struct Field {
  std::uint16_t tag;
  std::uint16_t type;
  // In TIFF, the number of values is the entry's count.
  std::vector<std::uint32_t> values;
};
// A value of all ones is replaced by the data's offset, so a field can never carry 0xffffffff
// itself.
constexpr std::uint32_t kDataAt = 0xffffffff;

// A little-endian TIFF whose one directory holds `fields` (sorted, values that do not fit in
// the entry stored after it), then `data`: what a writer that lies about sizes would make.
std::string tiff_by_hand(std::vector<Field> fields, const std::string& data) {
  // A TIFF directory lists its entries in ascending tag order.
  std::sort(fields.begin(), fields.end(), [](const Field& a, const Field& b) { return a.tag < b.tag; });
  // Bytes per value: 2 for SHORT, 4 for LONG.
  const auto width = [](const Field& f) { return f.type == TIFF_SHORT ? 2u : 4u; };
  // 8-byte header, 2-byte entry count, 12 bytes per entry, and a 4-byte next-directory offset.
  // With 6 fields that is 8 + 2 + 72 + 4 = 86.
  const std::uint32_t ifd_end = 8 + 2 + 12 * static_cast<std::uint32_t>(fields.size()) + 4;
  std::uint32_t data_at = ifd_end;
  // Values that take more than 4 bytes go after the directory and push the data further out. With
  // eight fields including BitsPerSample {8, 8, 8}, the directory ends at 110 and the data starts
  // at 116.
  for (const Field& f : fields)
    if (f.values.size() * width(f) > 4) data_at += static_cast<std::uint32_t>(f.values.size()) * width(f);
  std::string ifd = le16(static_cast<std::uint16_t>(fields.size())), after;
  for (const Field& f : fields) {
    std::string values;
    for (std::uint32_t v : f.values) {
      // Offsets marked kDataAt point at `data`, even when a field repeats the marker (as 16 tile
      // offsets do).
      if (v == kDataAt) v = data_at;
      values += f.type == TIFF_SHORT ? le16(static_cast<std::uint16_t>(v)) : le32(v);
    }
    ifd += le16(f.tag) + le16(f.type) + le32(static_cast<std::uint32_t>(f.values.size()));
    // Values that fit in 4 bytes sit in the entry itself, left-justified and padded with zeros.
    if (values.size() <= 4) {
      ifd += values + std::string(4 - values.size(), '\0');
      continue;
    }
    // Otherwise the entry holds the offset of its values. They follow the directory in the order
    // of the sorted fields.
    ifd += le32(ifd_end + static_cast<std::uint32_t>(after.size()));
    after += values;
  }
  // "II", 42 and directory offset 8 form a little-endian TIFF header. The 0 after the directory
  // ends the chain of directories.
  return "II*" + std::string(1, '\0') + le32(8) + ifd + le32(0) + after + data;
}

// A zlib stream of `size` zero bytes.
std::string deflated_zeros(std::size_t size) {
  // compress2 writes a zlib stream (header, Deflate data, checksum), which is what TIFF's Deflate
  // compression stores.
  const std::string zeros(size, '\0');
  // compressBound gives the worst-case output size. compress2 then sets n to the real size, and
  // the string is cut to it.
  uLongf n = compressBound(static_cast<uLong>(size));
  std::string out(n, '\0');
  compress2(reinterpret_cast<Bytef*>(out.data()), &n, reinterpret_cast<const Bytef*>(zeros.data()), static_cast<uLong>(size), 9);
  out.resize(n);
  return out;
}

template <class T>
std::string packed_of(const std::vector<T>& values) {
  // Raw bytes in host order. libtiff writes samples in the machine's own byte order and records
  // that order, so multi-byte values read back unchanged.
  return std::string(reinterpret_cast<const char*>(values.data()), values.size() * sizeof(T));
}

// Samples of `bits` each, packed from the highest bit, every row starting on a byte.
std::string pack_bits(const std::vector<unsigned>& values, unsigned per_row, unsigned bits) {
  // Packs `bits` per sample, highest bit first; each row ends with zero bits up to a byte. {0,
  // 2048, 4095} at 12 bits gives 0x00, 0x08, 0x00, 0xFF, 0xF0.
  std::string out;
  // Values beyond the last whole row are left out.
  for (std::size_t row = 0; row < values.size() / per_row; ++row) {
    std::vector<bool> stream;
    for (unsigned i = 0; i < per_row; ++i)
      for (int b = static_cast<int>(bits) - 1; b >= 0; --b) stream.push_back((values[row * per_row + i] >> b) & 1);
    while (stream.size() % 8) stream.push_back(false);
    for (std::size_t i = 0; i < stream.size(); i += 8) {
      int byte = 0;
      for (int b = 0; b < 8; ++b) byte = byte << 1 | stream[i + b];
      out += static_cast<char>(byte);
    }
  }
  return out;
}

}  // namespace

TEST(HdrDecoding, ReadsEveryScanLineCodingAndFailsOnEveryCut) {
  // Kept for the cut loop below.
  const std::string rle = hdr_rle();
  struct Case {
    const char* name;
    std::string file;
  } cases[] = {{"per-component runs", rle}, {"flat", hdr_flat(false)}, {"flat with old runs", hdr_flat(true)}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto image = thelib::image::decode_hdr(c.file);
    ASSERT_TRUE(image.ok()) << image.error();
    EXPECT_EQ(image->layout, Layout::RgbF32);
    // All three codings must give exactly the same floats.
    EXPECT_EQ(floats_of(*image), hdr_expected());
  }
  // A cut anywhere, in the header or between and inside scan lines, is an error.
  for (std::size_t n = 0; n < rle.size(); ++n) {
    auto cut = thelib::image::decode_hdr(std::string_view(rle).substr(0, n));
    ASSERT_FALSE(cut.ok()) << "cut at " << n;
    EXPECT_EQ(cut.error().rfind("Failed to decode HDR: ", 0), 0u) << cut.error();
  }
}

// Each case's file trips one check. It declares 12 lines and gives one marker, declares xyze data,
// has a +Y orientation, gives a line width of 21 for 20 pixels, has a run of 21 where 20 bytes
// remain, starts with an old run that has no pixel before it, declares huge dimensions, or chains
// old runs.
TEST(HdrDecoding, RefusesWhatItCannotRead) {
  struct Case {
    std::string file;
    std::string error;
  } cases[] = {
      {"#?RADIANCE\nFORMAT=32-bit_rle_rgbe\n\n-Y 12 +X 20\n" + bytes({2, 2, 0, 20}),
       "Failed to decode HDR: data ends inside a scan line"},
      {hdr_header("32-bit_rle_xyze") + std::string(kHdrW * kHdrH * 4, '\x80'), "Failed to decode HDR: unsupported format"},
      {"#?RADIANCE\n\n+Y 2 +X 2\n" + std::string(16, '\x80'), "Failed to decode HDR: unsupported data layout"},
      {"#?RADIANCE\n\n-Y 2 +X 20\n" + bytes({2, 2, 0, 21}) + std::string(200, '\x01'),
       "Failed to decode HDR: scan line width does not match"},
      {"#?RADIANCE\n\n-Y 1 +X 20\n" + bytes({2, 2, 0, 20, 128 + 21, 5}), "Failed to decode HDR: bad run length"},
      {"#?RADIANCE\n\n-Y 1 +X 2\n" + bytes({1, 1, 1, 1, 9, 9, 9, 9}), "Failed to decode HDR: bad run length"},
      {"#?RADIANCE\n\n-Y 100000 +X 100000\n", "Image too large: 100000 x 100000 pixels"},
      // 2^28 pixels in one row of chained old-style runs (255, then 255 << 8, << 16, << 24):
      // 51 bytes that would decode to 3 GiB of floats.
      {"#?RADIANCE\n\n-Y 1 +X 268435456\n" + bytes({9, 9, 9, 130, 1, 1, 1, 255, 1, 1, 1, 255, 1, 1, 1, 255, 1, 1, 1, 15}),
       "Failed to decode HDR: data too short for the declared size"},
  };
  // Only the start of the message is compared, so details after it can vary.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.error);
    auto image = thelib::image::decode_hdr(c.file);
    ASSERT_FALSE(image.ok());
    EXPECT_EQ(image.error().rfind(c.error, 0), 0u) << image.error();
  }
}

TEST(QoiDecoding, NeedsEveryPixelButNotTheEndMarker) {
  // 4 × 2 RGBA pixels without the end marker, 28 bytes long.
  const std::string whole = qoi_header(4, 2, 4) + kQoiOps;
  struct Case {
    const char* name;
    std::string file;
    std::uint32_t w, h;
    // The pixels are empty for the cases that must be refused.
    std::vector<std::uint8_t> pixels;  // empty: refused
    std::string error;
  } cases[] = {
      {"every operation", whole + kQoiEnd, 4, 2, kQoiPixels, ""},
      {"no end marker", whole, 4, 2, kQoiPixels, ""},
      {"1 x 1 without the end marker", qoi_header(1, 1, 3) + bytes({0xfe, 1, 2, 3}), 1, 1, {1, 2, 3}, ""},
      {"run cut short", qoi_header(4, 2, 4) + kQoiOps.substr(0, 12) + kQoiEnd.substr(0, 2), 0, 0, {},
       "Failed to decode QOI: pixel data too short"},
      {"operand cut", qoi_header(4, 2, 4) + kQoiOps.substr(0, 3), 0, 0, {}, "Failed to decode QOI: pixel data too short"},
      {"huge and tiny", qoi_header(16384, 16384, 4) + bytes({0xc0 | 61}) + kQoiEnd.substr(0, 7), 0, 0, {},
       "Failed to decode QOI: pixel data too short"},
      {"no pixels", qoi_header(0, 5, 4) + kQoiEnd, 0, 0, {}, "Failed to decode QOI: invalid header"},
      {"two channels", qoi_header(1, 1, 2) + bytes({0xfe, 1, 2, 3}), 0, 0, {}, "Failed to decode QOI: invalid channel count"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto image = thelib::image::decode_qoi(c.file);
    // Failures are compared in full.
    if (c.pixels.empty()) {
      ASSERT_FALSE(image.ok());
      EXPECT_EQ(image.error(), c.error);
      continue;
    }
    ASSERT_TRUE(image.ok()) << image.error();
    EXPECT_EQ(image->width, c.w);
    EXPECT_EQ(image->height, c.h);
    EXPECT_EQ(image->data, c.pixels);
  }
  // Every cut inside the pixel data fails.
  for (std::size_t n = 14; n < whole.size(); ++n)
    EXPECT_FALSE(thelib::image::decode_qoi(std::string_view(whole).substr(0, n)).ok()) << "cut at " << n;
}

TEST(JpegDecoding, PassesWarningsAndRefusesDataThatEndsEarly) {
  for (bool progressive : {false, true}) {
    SCOPED_TRACE(progressive ? "progressive" : "baseline");
    // 40 × 24, decoded once as the reference for the cases that must match it.
    const std::string clean = make_jpeg(40, 24, progressive);
    auto reference = thelib::image::decode_jpeg(clean);
    ASSERT_TRUE(reference.ok()) << reference.error();
    const std::size_t sos = marker_at(clean, 0xda);
    // Assumes the file ends in its two-byte EOI marker.
    const std::size_t eoi = clean.size() - 2;
    ASSERT_NE(sos, std::string::npos);
    std::string stray = clean;
    // Five bytes that are not a marker, put right before SOS. The decoder is expected to go past
    // them and give the reference pixels.
    stray.insert(sos, "\x12\x34\x56\x78\x9a");
    std::string huge = clean;
    const std::size_t sof = marker_at(clean, progressive ? 0xc2 : 0xc0);
    // After the SOF marker (2 bytes), the length (2) and the precision (1) come the height and
    // width, big-endian. 0x4000 is 16384 for each.
    huge.replace(sof + 5, 4, bytes({0x40, 0, 0x40, 0}));  // 16384 x 16384
    struct Case {
      const char* name;
      std::string file;
      std::string error;  // empty: decodes to the clean file's pixels
    } cases[] = {
        {"stray bytes before a marker", stray, ""},
        {"cut in the first scan", clean.substr(0, sos + 40), "Failed to decode JPEG: "},
        {"cut before the end", clean.substr(0, eoi - 10), "Failed to decode JPEG: "},
        {"scan cut and closed", clean.substr(0, eoi - 10) + bytes({0xff, 0xd9}), "Failed to decode JPEG: "},
        {"header only", clean.substr(0, sos), "Failed to decode JPEG: "},
        {"huge and tiny", huge, "Failed to decode JPEG: data too short for the image size"},
    };
    for (const auto& c : cases) {
      SCOPED_TRACE(c.name);
      auto image = thelib::image::decode_jpeg(c.file);
      if (c.error.empty()) {
        ASSERT_TRUE(image.ok()) << image.error();
        // Warnings alone must not change a single decoded byte.
        EXPECT_EQ(image->data, reference->data);
        continue;
      }
      ASSERT_FALSE(image.ok());
      EXPECT_EQ(image.error().rfind(c.error, 0), 0u) << image.error();
    }
  }
}

TEST(TiffDecoding, GivesStraightAlphaAndReadsDeepAndFloatSamples) {
  qmtest::TempDir dir;
  // Two RGBA pixels stored premultiplied: half-transparent orange and a clear one.
  const std::vector<std::uint8_t> premultiplied8 = {100, 50, 0, 128, 0, 0, 0, 0};
  // Unpremultiplied to the nearest value: 100 · 255 / 128 = 199.2 gives 199, and 50 · 255 / 128 =
  // 99.6 gives 100. Alpha 0 leaves the colour at 0.
  const std::vector<std::uint8_t> straight8 = {199, 100, 0, 128, 0, 0, 0, 0};
  const std::vector<std::uint16_t> premultiplied16 = {20000, 10000, 0, 32768, 0, 0, 0, 0};
  // At 16 bits: 20000 · 65535 / 32768 = 39999.4 gives 39999, and 10000 gives 19999.7, so 20000.
  const std::vector<std::uint16_t> straight16 = {39999, 20000, 0, 32768, 0, 0, 0, 0};
  const std::vector<float> rgba_f = {0.25f, 0.5f, 2.0f, 0.5f, 1.0f, 0.0f, 0.0f, 1.0f};
  const std::vector<float> grey_f = {0.25f, -1.0f};
  std::vector<std::uint16_t> halves;
  // Each of these floats is exactly representable as a half, so the decoded floats can be compared
  // exactly.
  for (float v : rgba_f) halves.push_back(imath_float_to_half(v));
  std::vector<double> doubles(grey_f.begin(), grey_f.end());

  struct Case {
    const char* name;
    TiffSpec spec;
    std::string packed;
    Layout layout;
    std::function<void(const Image&)> check;
  } cases[] = {
      {"associated alpha, 8 bits", {.photometric = PHOTOMETRIC_RGB, .samples = 4, .bits = 8, .extra = EXTRASAMPLE_ASSOCALPHA},
       packed_of(premultiplied8), Layout::Rgba8, [&](const Image& i) { EXPECT_EQ(i.data, straight8); }},
      {"associated alpha, 16 bits", {.photometric = PHOTOMETRIC_RGB, .samples = 4, .bits = 16, .extra = EXTRASAMPLE_ASSOCALPHA},
       packed_of(premultiplied16), Layout::Rgba16, [&](const Image& i) { EXPECT_EQ(words_of(i), straight16); }},
      {"associated alpha in planes and tiles",
       {.photometric = PHOTOMETRIC_RGB, .samples = 4, .bits = 8, .extra = EXTRASAMPLE_ASSOCALPHA, .planes = true, .tile = 16},
       packed_of(std::vector<std::uint8_t>{100, 0, 50, 0, 0, 0, 128, 0}), Layout::Rgba8,
       [&](const Image& i) { EXPECT_EQ(i.data, straight8); }},
      {"unassociated alpha kept", {.photometric = PHOTOMETRIC_RGB, .samples = 4, .bits = 8, .extra = EXTRASAMPLE_UNASSALPHA},
       packed_of(premultiplied8), Layout::Rgba8, [&](const Image& i) { EXPECT_EQ(i.data, premultiplied8); }},
      {"12-bit grey", {.width = 3, .photometric = PHOTOMETRIC_MINISBLACK, .samples = 1, .bits = 12}, pack_bits({0, 2048, 4095}, 3, 12), Layout::Grey16,
       [](const Image& i) { EXPECT_EQ(words_of(i), (std::vector<std::uint16_t>{0, 32776, 65535})); }},
      {"12-bit RGB in tiles", {.photometric = PHOTOMETRIC_RGB, .samples = 3, .bits = 12, .tile = 16},
       pack_bits({4095, 0, 1, 2, 3, 4095}, 6, 12), Layout::Rgb16,
       [](const Image& i) { EXPECT_EQ(words_of(i), (std::vector<std::uint16_t>{65535, 0, 16, 32, 48, 65535})); }},
      {"16-bit float RGBA", {.photometric = PHOTOMETRIC_RGB, .samples = 4, .bits = 16, .format = SAMPLEFORMAT_IEEEFP, .extra = EXTRASAMPLE_UNASSALPHA},
       packed_of(halves), Layout::RgbaF32, [&](const Image& i) { EXPECT_EQ(floats_of(i), rgba_f); }},
      {"32-bit float RGBA", {.photometric = PHOTOMETRIC_RGB, .samples = 4, .bits = 32, .format = SAMPLEFORMAT_IEEEFP, .extra = EXTRASAMPLE_UNASSALPHA},
       packed_of(rgba_f), Layout::RgbaF32, [&](const Image& i) { EXPECT_EQ(floats_of(i), rgba_f); }},
      {"32-bit float RGBA, associated",
       {.photometric = PHOTOMETRIC_RGB, .samples = 4, .bits = 32, .format = SAMPLEFORMAT_IEEEFP, .extra = EXTRASAMPLE_ASSOCALPHA},
       packed_of(std::vector<float>{0.125f, 0.25f, 1.0f, 0.5f, 1.0f, 0.0f, 0.0f, 1.0f}), Layout::RgbaF32,
       [&](const Image& i) { EXPECT_EQ(floats_of(i), rgba_f); }},
      {"white-is-zero grey, associated alpha",
       {.photometric = PHOTOMETRIC_MINISWHITE, .samples = 2, .bits = 8, .extra = EXTRASAMPLE_ASSOCALPHA},
       packed_of(std::vector<std::uint8_t>{155, 128, 255, 0}), Layout::Rgba8,
       [](const Image& i) { EXPECT_EQ(i.data, (std::vector<std::uint8_t>{199, 199, 199, 128, 0, 0, 0, 0})); }},
      {"white-is-zero grey, unassociated alpha",
       {.photometric = PHOTOMETRIC_MINISWHITE, .samples = 2, .bits = 8, .extra = EXTRASAMPLE_UNASSALPHA},
       packed_of(std::vector<std::uint8_t>{155, 128, 255, 0}), Layout::Rgba8,
       [](const Image& i) { EXPECT_EQ(i.data, (std::vector<std::uint8_t>{100, 100, 100, 128, 0, 0, 0, 0})); }},
      {"64-bit float grey", {.photometric = PHOTOMETRIC_MINISBLACK, .samples = 1, .bits = 64, .format = SAMPLEFORMAT_IEEEFP}, packed_of(doubles),
       Layout::RgbF32,
       [](const Image& i) { EXPECT_EQ(floats_of(i), (std::vector<float>{0.25f, 0.25f, 0.25f, -1.0f, -1.0f, -1.0f})); }},
  };
  // Every case is written with libtiff, then decoded from its bytes.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto image = thelib::image::decode_tiff(make_tiff(dir, c.spec, c.packed));
    ASSERT_TRUE(image.ok()) << image.error();
    EXPECT_EQ(image->width, c.spec.width);
    EXPECT_EQ(image->layout, c.layout);
    c.check(*image);
  }
}

TEST(TiffDecoding, KeepsTheStoredRowsForEveryOrientation) {
  qmtest::TempDir dir;
  // 3 x 2: a stored layout (RGB) and one through libtiff's RGBA reader (a palette).
  const std::vector<std::uint8_t> rgb = {10, 0, 0, 20, 0, 0, 30, 0, 0, 40, 0, 0, 50, 0, 0, 60, 0, 0};
  // Red entries 0 to 5 are 10 to 60 times 257, their 16-bit forms. Green and blue are zero.
  std::vector<std::uint16_t> palette(768, 0);
  for (int i = 0; i < 6; ++i) palette[i] = static_cast<std::uint16_t>((i + 1) * 10 * 257);
  const std::vector<std::uint8_t> indices = {0, 1, 2, 3, 4, 5};
  // TIFF defines orientations 1 to 8.
  for (std::uint16_t orientation = 1; orientation <= 8; ++orientation) {
    SCOPED_TRACE(orientation);
    TiffSpec plain{.width = 3, .height = 2};
    plain.orientation = orientation;
    auto stored = thelib::image::decode_tiff(make_tiff(dir, plain, packed_of(rgb)));
    ASSERT_TRUE(stored.ok()) << stored.error();
    // Whatever the orientation tag says, the stored row order comes back.
    EXPECT_EQ(stored->data, rgb);

    TiffSpec mapped{.width = 3, .height = 2};
    mapped.photometric = PHOTOMETRIC_PALETTE;
    mapped.samples = 1;
    mapped.orientation = orientation;
    mapped.palette = palette;
    auto through_rgba = thelib::image::decode_tiff(make_tiff(dir, mapped, packed_of(indices)));
    ASSERT_TRUE(through_rgba.ok()) << through_rgba.error();
    ASSERT_EQ(through_rgba->width, 3u);
    // The red channel of each pixel must match the stored RGB at the same index, so the RGBA
    // reader must not reorder rows by orientation either.
    for (std::size_t i = 0; i < 6; ++i) EXPECT_EQ(through_rgba->data[i * 4], rgb[i * 3]) << "pixel " << i;
  }
}

TEST(TiffDecoding, LetsLibtiffConvertSgiLogPictures) {
  qmtest::TempDir dir;
  // A bright and a black pixel of equal-energy white, handed to the codec in libtiff's 16-bit
  // form, which it records as signed samples: log luminance as 256 (log2 Y + 64), here for
  // Y = 4 (0 is black), then u' and v' scaled by 2^15.
  const std::int16_t bright = 256 * (2 + 64);
  // (4/19, 9/19) is the u'v' chromaticity of equal-energy white. Integer division gives 6898 and
  // 15521.
  const std::int16_t u = 32768 * 4 / 19, v = 32768 * 9 / 19;
  // The bright pixel is expected as full white and the zero-luminance pixel as black, both opaque.
  const std::vector<std::uint8_t> white_black = {255, 255, 255, 255, 0, 0, 0, 255};
  struct Case {
    const char* name;
    TiffSpec spec;
    std::string packed;
  } cases[] = {
      {"LogLuv", {.photometric = PHOTOMETRIC_LOGLUV, .samples = 3, .bits = 16, .format = SAMPLEFORMAT_INT,
                  .compression = COMPRESSION_SGILOG, .sgilog_format = SGILOGDATAFMT_16BIT},
       packed_of(std::vector<std::int16_t>{bright, u, v, 0, u, v})},
      {"LogLuv in 24 bits", {.photometric = PHOTOMETRIC_LOGLUV, .samples = 3, .bits = 16, .format = SAMPLEFORMAT_INT,
                             .compression = COMPRESSION_SGILOG24, .sgilog_format = SGILOGDATAFMT_16BIT},
       packed_of(std::vector<std::int16_t>{bright, u, v, 0, u, v})},
      {"LogL", {.photometric = PHOTOMETRIC_LOGL, .samples = 1, .bits = 16, .format = SAMPLEFORMAT_INT,
                .compression = COMPRESSION_SGILOG, .sgilog_format = SGILOGDATAFMT_16BIT},
       packed_of(std::vector<std::int16_t>{bright, 0})},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string file = make_tiff(dir, c.spec, c.packed);
    // Reopens the file to confirm libtiff recorded signed samples. So the decoder meets
    // SAMPLEFORMAT_INT here and still has to accept it, unlike the plain signed case refused
    // below.
    TIFF* written = TIFFOpen((dir / "image.tiff").c_str(), "r");
    std::uint16_t format = 0;
    TIFFGetField(written, TIFFTAG_SAMPLEFORMAT, &format);
    TIFFClose(written);
    ASSERT_EQ(format, SAMPLEFORMAT_INT);
    auto image = thelib::image::decode_tiff(file);
    ASSERT_TRUE(image.ok()) << image.error();
    EXPECT_EQ(image->to_rgba8().data, white_black);
  }
}

TEST(TiffDecoding, RefusesSamplesItWouldMisread) {
  qmtest::TempDir dir;
  struct Case {
    const char* name;
    TiffSpec spec;
    std::string error;
  } cases[] = {
      {"signed integers", {.photometric = PHOTOMETRIC_RGB, .samples = 3, .bits = 8, .format = SAMPLEFORMAT_INT},
       "Failed to decode TIFF: unsupported sample format"},
      {"24-bit floats", {.photometric = PHOTOMETRIC_RGB, .samples = 3, .bits = 24, .format = SAMPLEFORMAT_IEEEFP},
       "Failed to decode TIFF: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Bytes of the single row; the height is 1 by default. 24-bit float RGB gives 2 · 3 · 24 = 144
    // bits, so 18 bytes.
    const std::size_t size = (std::size_t{c.spec.width} * c.spec.samples * c.spec.bits + 7) / 8;
    auto image = thelib::image::decode_tiff(make_tiff(dir, c.spec, std::string(size, '\x10')));
    ASSERT_FALSE(image.ok());
    EXPECT_EQ(image.error().rfind(c.error, 0), 0u) << image.error();
  }
}

TEST(TiffDecoding, RefusesPicturesItsDataCannotHoldBeforeAllocatingThem) {
  // 88 bytes of Deflate data: a few zeros, then padding.
  const std::string deflate88 = (deflated_zeros(4000) + std::string(88, '\0')).substr(0, 88);
  // 65535 × 900 in one Deflate strip of 88 bytes. Without BitsPerSample or SamplesPerPixel the
  // TIFF defaults of 1 bit and 1 sample apply.
  const std::vector<Field> wide = {{TIFFTAG_IMAGEWIDTH, TIFF_SHORT, {65535}}, {TIFFTAG_IMAGELENGTH, TIFF_SHORT, {900}},
                                   {TIFFTAG_COMPRESSION, TIFF_SHORT, {COMPRESSION_ADOBE_DEFLATE}},
                                   {TIFFTAG_STRIPOFFSETS, TIFF_LONG, {kDataAt}}, {TIFFTAG_STRIPBYTECOUNTS, TIFF_LONG, {88}}};
  // Copies the base fields and appends more; tiff_by_hand sorts them anyway.
  const auto with = [](std::vector<Field> fields, std::initializer_list<Field> more) {
    fields.insert(fields.end(), more);
    return fields;
  };
  const std::vector<Field> big_grey = {{TIFFTAG_IMAGEWIDTH, TIFF_SHORT, {8192}}, {TIFFTAG_IMAGELENGTH, TIFF_SHORT, {8192}},
                                       {TIFFTAG_PHOTOMETRIC, TIFF_SHORT, {PHOTOMETRIC_MINISBLACK}},
                                       {TIFFTAG_STRIPOFFSETS, TIFF_LONG, {kDataAt}}};
  // 8192 x 8192 samples of 2 bits: all there, in 16 KiB of Deflate data.
  const std::string two_bit_plane = deflated_zeros(8192 * 2048);
  struct Case {
    const char* name;
    std::string file;
    std::string error;
  } cases[] = {
      {"65535 samples per pixel", tiff_by_hand(with(wide, {{TIFFTAG_SAMPLESPERPIXEL, TIFF_SHORT, {65535}}}), deflate88),
       "Failed to decode TIFF: too many samples per pixel"},
      {"65535 x 900 RGB from 88 bytes of Deflate",
       tiff_by_hand(with(wide, {{TIFFTAG_SAMPLESPERPIXEL, TIFF_SHORT, {3}}, {TIFFTAG_BITSPERSAMPLE, TIFF_SHORT, {8, 8, 8}},
                                {TIFFTAG_PHOTOMETRIC, TIFF_SHORT, {PHOTOMETRIC_RGB}}}),
                    deflate88),
       "Failed to decode TIFF: data too short for the image size"},
      {"65535 x 900 bilevel through the RGBA reader, in strips of one row sharing the 88 bytes",
       tiff_by_hand(with(wide, {{TIFFTAG_ROWSPERSTRIP, TIFF_SHORT, {1}}}), deflate88),
       "Failed to decode TIFF: data too short for the image size"},
      {"16384 x 16384 grey in 16 tiles that share the 88 bytes",
       tiff_by_hand({{TIFFTAG_IMAGEWIDTH, TIFF_SHORT, {16384}}, {TIFFTAG_IMAGELENGTH, TIFF_SHORT, {16384}},
                     {TIFFTAG_BITSPERSAMPLE, TIFF_SHORT, {8}}, {TIFFTAG_COMPRESSION, TIFF_SHORT, {COMPRESSION_ADOBE_DEFLATE}},
                     {TIFFTAG_PHOTOMETRIC, TIFF_SHORT, {PHOTOMETRIC_MINISBLACK}}, {TIFFTAG_TILEWIDTH, TIFF_SHORT, {4096}},
                     {TIFFTAG_TILELENGTH, TIFF_SHORT, {4096}}, {TIFFTAG_TILEOFFSETS, TIFF_LONG, std::vector<std::uint32_t>(16, kDataAt)},
                     {TIFFTAG_TILEBYTECOUNTS, TIFF_LONG, std::vector<std::uint32_t>(16, 88)}},
                    deflate88),
       "Failed to decode TIFF: data too short for the image size"},
      {"a strip counted past the end of the file",
       tiff_by_hand(with(big_grey, {{TIFFTAG_BITSPERSAMPLE, TIFF_SHORT, {8}},
                                    {TIFFTAG_COMPRESSION, TIFF_SHORT, {COMPRESSION_ADOBE_DEFLATE}},
                                    {TIFFTAG_STRIPBYTECOUNTS, TIFF_LONG, {1 << 20}}}),
                    deflate88),
       "Failed to decode TIFF: data too short for the image size"},
      {"samples the RGBA reader cannot take",
       tiff_by_hand(with(big_grey, {{TIFFTAG_SAMPLESPERPIXEL, TIFF_SHORT, {2}}, {TIFFTAG_BITSPERSAMPLE, TIFF_SHORT, {1, 1}},
                                    {TIFFTAG_COMPRESSION, TIFF_SHORT, {COMPRESSION_ADOBE_DEFLATE}},
                                    {TIFFTAG_STRIPBYTECOUNTS, TIFF_LONG, {static_cast<std::uint32_t>(two_bit_plane.size())}}}),
                    two_bit_plane),
       "Failed to decode TIFF: Sorry, can not handle contiguous data with PhotometricInterpretation=1, and "
       "Samples/pixel=2 and Bits/Sample=1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Every picture here takes 256 MiB or more: refused within 50 MiB, it was never allocated.
    const auto answer = qmtest::answer_within_memory(50 << 20, [&] {
      auto image = thelib::image::decode_tiff(c.file);
      return image.ok() ? std::string("decoded") : image.error();
    });
    // When the memory limit was hit, the placeholder never matches an expected message, so the
    // case fails.
    EXPECT_EQ(answer.value_or("(went past 50 MiB)"), c.error);
  }
}

TEST(TiffDecoding, ReadsTheDensestDataOfEveryBoundedCompression) {
  qmtest::TempDir dir;
  // Blank pictures, which every scheme codes as densely as it can, in strips, tiles and planes.
  const auto in = [](std::uint16_t compression, std::uint32_t tile = 0, std::uint32_t rows = 0) {
    TiffSpec s;
    s.width = s.height = 1024;
    s.photometric = PHOTOMETRIC_MINISBLACK;
    s.samples = 1;
    s.compression = compression;
    s.tile = tile;
    s.rows = rows;
    return s;
  };
  // 512 × 512 RGB, 8 bits, each sample in its own plane.
  TiffSpec rgb_planes;
  rgb_planes.width = rgb_planes.height = 512;
  rgb_planes.planes = true;
  rgb_planes.compression = COMPRESSION_ZSTD;
  struct Case {
    const char* name;
    TiffSpec spec;
  } cases[] = {
      {"uncompressed in strips of 100 rows", in(COMPRESSION_NONE, 0, 100)},
      {"PackBits", in(COMPRESSION_PACKBITS)},
      {"LZW", in(COMPRESSION_LZW)},
      {"LZW in strips of 16 rows", in(COMPRESSION_LZW, 0, 16)},
      {"Deflate", in(COMPRESSION_ADOBE_DEFLATE)},
      {"Deflate under its older code", in(COMPRESSION_DEFLATE)},
      {"Deflate in tiles", in(COMPRESSION_ADOBE_DEFLATE, 256)},
      {"Zstandard", in(COMPRESSION_ZSTD)},
      {"Zstandard in planes", rgb_planes},
      {"LZMA", in(COMPRESSION_LZMA)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Bytes at 8 bits per sample: one plane of bytes per sample.
    const std::size_t size = std::size_t{c.spec.width} * c.spec.height * c.spec.samples;
    auto image = thelib::image::decode_tiff(make_tiff(dir, c.spec, std::string(size, '\0')));
    ASSERT_TRUE(image.ok()) << image.error();
    EXPECT_EQ(image->width, c.spec.width);
    EXPECT_EQ(image->height, c.spec.height);
    // Every blank picture must come back as exactly its size in zero bytes.
    EXPECT_EQ(image->data, std::vector<std::uint8_t>(size, 0));
  }
}

TEST(ExrDecoding, RefusesFilesThatCannotHoldTheirPixels) {
  qmtest::TempDir dir;
  const auto path = dir / "image.exr";
  // A 64 × 32 picture of one colour, alpha 1.
  std::vector<Imf::Rgba> pixels(64 * 32, Imf::Rgba(0.5f, 0.25f, 1.0f, 1.0f));
  {
    // Data and display window 64 × 32, RGBA channels, pixel aspect ratio 1, screen window centred
    // at (0, 0) with width 1, rows stored top to bottom, no compression.
    Imf::RgbaOutputFile out(path.c_str(), 64, 32, Imf::WRITE_RGBA, 1, Imath::V2f(0, 0), 1, Imf::INCREASING_Y,
                            Imf::NO_COMPRESSION);
    // Strides are counted in Rgba elements: 1 to the next pixel, 64 to the next row.
    out.setFrameBuffer(pixels.data(), 1, 64);
    // The file is closed when `out` leaves the block, before it is read back.
    out.writePixels(32);
  }
  const std::string whole = qmtest::read_file(path);
  ASSERT_TRUE(thelib::image::decode_exr(whole).ok());
  // Cut inside the last line, after a few lines, and right after the offset table.
  const std::size_t line = 8 + 64 * 8;
  // Keeps all but one byte, drops 20 lines, or drops all 32, leaving the header and the offset
  // table.
  for (std::size_t keep : {whole.size() - 1, whole.size() - 20 * line, whole.size() - 32 * line}) {
    auto cut = thelib::image::decode_exr(std::string_view(whole).substr(0, keep));
    ASSERT_FALSE(cut.ok()) << "cut at " << keep;
    EXPECT_EQ(cut.error().rfind("Failed to decode EXR: ", 0), 0u) << cut.error();
  }
  // The same file declaring 8388608 x 32 pixels: the library would read it as a blank picture.
  std::string wide = whole;
  // The attribute name and type are each followed by a NUL (the + 2), then a 4-byte size. The
  // box2i values follow: xMin, yMin, xMax, yMax.
  const std::size_t window = wide.find("dataWindow") + std::strlen("dataWindow") + std::strlen("box2i") + 2 + 4;
  // xMax 8388607 makes the width 8388608, that is 2^23.
  const std::int32_t xmax = 8388607;
  // xMax is the third int of the box, 8 bytes in.
  std::memcpy(wide.data() + window + 8, &xmax, 4);
  auto refused = thelib::image::decode_exr(wide);
  ASSERT_FALSE(refused.ok());
  // 8388608 × 32 RGBA halves need far more than the file's 32 lines of 64 pixels, so the size
  // check refuses it.
  EXPECT_EQ(refused.error(), "Failed to decode EXR: data too short for the image size");
}
