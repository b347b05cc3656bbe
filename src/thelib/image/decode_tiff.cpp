#include <algorithm>
#include <array>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <type_traits>

#include <Imath/half.h>
#include <tiffio.h>

#include "thelib/image/codecs.h"

namespace thelib::image {

namespace {

// More samples per pixel than any multi-band file carries: hyperspectral scans have a few hundred.
constexpr std::uint16_t kMaxSamples = 1024;

// libtiff reads through these over the file's bytes.
struct Source {
  std::string_view bytes;
  toff_t pos = 0;
  std::string error;
};

tsize_t read_proc(thandle_t h, tdata_t buf, tsize_t size) {
  auto* s = static_cast<Source*>(h);
  if (s->pos >= s->bytes.size() || size <= 0) return 0;
  const auto n = static_cast<tsize_t>(std::min<toff_t>(static_cast<toff_t>(size), s->bytes.size() - s->pos));
  std::memcpy(buf, s->bytes.data() + s->pos, static_cast<std::size_t>(n));
  s->pos += static_cast<toff_t>(n);
  return n;
}
tsize_t write_proc(thandle_t, tdata_t, tsize_t) { return -1; }
toff_t seek_proc(thandle_t h, toff_t off, int whence) {
  auto* s = static_cast<Source*>(h);
  toff_t base = whence == SEEK_CUR ? s->pos : whence == SEEK_END ? s->bytes.size() : 0;
  s->pos = base + off;
  return s->pos;
}
int close_proc(thandle_t) { return 0; }
toff_t size_proc(thandle_t h) { return static_cast<Source*>(h)->bytes.size(); }
int map_proc(thandle_t, tdata_t*, toff_t*) { return 0; }
void unmap_proc(thandle_t, tdata_t, toff_t) {}

// The first error text is the one worth reporting; warnings are dropped.
int on_error(TIFF*, void* user, const char*, const char* fmt, va_list ap) {
  auto* s = static_cast<Source*>(user);
  if (s->error.empty()) {
    char buf[512];
    std::vsnprintf(buf, sizeof buf, fmt, ap);
    s->error = buf;
  }
  return 1;
}
int on_warning(TIFF*, void*, const char*, const char*, va_list) { return 1; }

struct TiffClose {
  void operator()(TIFF* tif) const { TIFFClose(tif); }
};
struct OptionsFree {
  void operator()(TIFFOpenOptions* o) const { TIFFOpenOptionsFree(o); }
};

Error tiff_error(const Source& src, const char* fallback) {
  return fail(std::string("Failed to decode TIFF: ") + (src.error.empty() ? fallback : src.error.c_str()));
}

// The most bytes one stored byte can decode to under a compression, from the densest coding it
// allows. 0 for the others, never refused for their size: JPEG and the fax codings may stop a
// strip early and leave the rest blank, the log codings decode to a size the reader picks, and
// some (WebP, LERC) code a blank picture of any size in a few bytes.
std::uint64_t expansion_bound(std::uint16_t compression) {
  switch (compression) {
    case COMPRESSION_NONE: return 1;
    case COMPRESSION_PACKBITS: return 64;  // two bytes repeat one byte 128 times
    case COMPRESSION_LZW: return 2560;  // a 12-bit code stands for at most 3840 bytes
    case COMPRESSION_ADOBE_DEFLATE:
    case COMPRESSION_DEFLATE: return 1032;  // a 258-byte match in two bits
    case COMPRESSION_ZSTD: return 32768;  // a 4-byte block repeats one byte at most 128 KiB times
    case COMPRESSION_LZMA: return 8192;  // a 273-byte repeat takes 14 coded choices of over 1/46 bit each
    default: return 0;
  }
}

// Whether the strips or tiles can hold the picture: what their bytes (cut at the end of the
// file) can decode to at most, against what libtiff will ask of them. Checked before the
// picture is allocated, as a few bytes may announce the largest one allowed.
bool data_can_fill(TIFF* tif, std::uint64_t file_size) {
  std::uint16_t compression = COMPRESSION_NONE;
  TIFFGetFieldDefaulted(tif, TIFFTAG_COMPRESSION, &compression);
  const std::uint64_t bound = expansion_bound(compression);
  if (bound == 0) return true;
  std::uint64_t need = 0;
  std::uint32_t pieces = 0;
  if (TIFFIsTiled(tif)) {
    pieces = TIFFNumberOfTiles(tif);
    if (__builtin_mul_overflow(pieces, TIFFTileSize64(tif), &need)) return false;
  } else {
    std::uint32_t height = 0;
    std::uint16_t planar = PLANARCONFIG_CONTIG, spp = 1;
    TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &height);
    TIFFGetFieldDefaulted(tif, TIFFTAG_PLANARCONFIG, &planar);
    TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLESPERPIXEL, &spp);
    pieces = TIFFNumberOfStrips(tif);
    need = TIFFVStripSize64(tif, height) * (planar == PLANARCONFIG_SEPARATE ? spp : 1);
  }
  std::uint64_t can = 0;
  for (std::uint32_t i = 0; i < pieces && can < need; ++i) {
    const std::uint64_t at = TIFFGetStrileOffset(tif, i);
    if (at < file_size) can += std::min(TIFFGetStrileByteCount(tif, i), file_size - at) * bound;
  }
  return can >= need;
}

// The kind of the first extra sample (EXTRASAMPLE_UNSPECIFIED when there is none).
std::uint16_t alpha_kind(TIFF* tif) {
  std::uint16_t count = 0;
  std::uint16_t* kinds = nullptr;
  TIFFGetFieldDefaulted(tif, TIFFTAG_EXTRASAMPLES, &count, &kinds);
  return count >= 1 && kinds ? kinds[0] : EXTRASAMPLE_UNSPECIFIED;
}

// Grey or RGB with at most one alpha sample, in unsigned integers up to 16 bits (8 and 16 kept,
// other depths widened to 16) or 32, or in floats of 16, 32 or 64 bits: read as stored, in
// strips or tiles, interleaved or in planes. Everything else goes through libtiff's RGBA reader.
struct Stored {
  unsigned base = 0;  // colour samples: 1 grey, 3 RGB
  bool alpha = false;
  bool associated = false;  // alpha multiplied into the colours
  unsigned bits = 0;
  bool floats = false;
  bool planes = false;
  unsigned samples() const { return base + (alpha ? 1 : 0); }
};

std::optional<Stored> stored_layout(TIFF* tif) {
  std::uint16_t spp = 0, bps = 0, photometric = 0, planar = PLANARCONFIG_CONTIG, format = SAMPLEFORMAT_UINT;
  TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLESPERPIXEL, &spp);
  TIFFGetFieldDefaulted(tif, TIFFTAG_BITSPERSAMPLE, &bps);
  TIFFGetFieldDefaulted(tif, TIFFTAG_PLANARCONFIG, &planar);
  TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLEFORMAT, &format);
  if (!TIFFGetField(tif, TIFFTAG_PHOTOMETRIC, &photometric)) return std::nullopt;
  Stored s;
  s.base = photometric == PHOTOMETRIC_MINISBLACK ? 1 : photometric == PHOTOMETRIC_RGB ? 3 : 0;
  if (s.base == 0) return std::nullopt;
  const std::uint16_t extra = alpha_kind(tif);
  s.alpha = extra == EXTRASAMPLE_ASSOCALPHA || extra == EXTRASAMPLE_UNASSALPHA;
  s.associated = extra == EXTRASAMPLE_ASSOCALPHA;
  if (spp != s.samples()) return std::nullopt;
  s.bits = bps;
  s.floats = format == SAMPLEFORMAT_IEEEFP;
  s.planes = planar == PLANARCONFIG_SEPARATE;
  const bool ints = format == SAMPLEFORMAT_UINT && ((bps >= 8 && bps <= 16) || bps == 32);
  const bool floats = s.floats && (bps == 16 || bps == 32 || bps == 64);
  if (!ints && !floats) return std::nullopt;
  return s;
}

// Packed rows of one plane (all samples when interleaved), read strip by strip or tile by tile.
bool read_plane(TIFF* tif, std::uint16_t plane, std::uint32_t height, std::size_t row_bytes, std::uint8_t* out) {
  if (!TIFFIsTiled(tif)) {
    for (std::uint32_t y = 0; y < height; ++y)
      if (TIFFReadScanline(tif, out + row_bytes * y, y, plane) < 0) return false;
    return true;
  }
  std::uint32_t tile_w = 0, tile_h = 0;
  TIFFGetField(tif, TIFFTAG_TILEWIDTH, &tile_w);
  TIFFGetField(tif, TIFFTAG_TILELENGTH, &tile_h);
  const std::uint64_t tile_row = TIFFTileRowSize64(tif);
  if (tile_w == 0 || tile_h == 0 || tile_row == 0 || tile_row * tile_h != TIFFTileSize64(tif)) return false;
  std::vector<std::uint8_t> tile(static_cast<std::size_t>(TIFFTileSize64(tif)));
  for (std::uint32_t ty = 0; ty < height; ty += tile_h) {
    for (std::size_t tx_bytes = 0; tx_bytes < row_bytes; tx_bytes += tile_row) {
      const auto tx = static_cast<std::uint32_t>(tx_bytes / tile_row * tile_w);
      if (TIFFReadTile(tif, tile.data(), tx, ty, 0, plane) < 0) return false;
      const std::size_t n = std::min<std::size_t>(tile_row, row_bytes - tx_bytes);
      for (std::uint32_t y = ty; y < height && y < ty + tile_h; ++y)
        std::memcpy(out + row_bytes * y + tx_bytes, tile.data() + tile_row * (y - ty), n);
    }
  }
  return true;
}

// The sample at `index` of a packed row: bytes in the machine's order (libtiff swaps them),
// other widths packed from the highest bit.
std::uint64_t sample_bits(const std::uint8_t* row, std::size_t index, unsigned bits) {
  switch (bits) {
    case 8: return row[index];
    case 16: { std::uint16_t v; std::memcpy(&v, row + index * 2, 2); return v; }
    case 32: { std::uint32_t v; std::memcpy(&v, row + index * 4, 4); return v; }
    case 64: { std::uint64_t v; std::memcpy(&v, row + index * 8, 8); return v; }
    default: break;
  }
  std::uint64_t v = 0;
  const std::size_t first = index * bits;
  for (std::size_t b = first; b < first + bits; ++b) v = v << 1 | ((row[b / 8] >> (7 - b % 8)) & 1u);
  return v;
}

float sample_float(std::uint64_t v, unsigned bits) {
  if (bits == 16) return imath_half_to_float(static_cast<imath_half_bits_t>(v));
  if (bits == 32) { float f; const auto u = static_cast<std::uint32_t>(v); std::memcpy(&f, &u, 4); return f; }
  double d;
  std::memcpy(&d, &v, 8);
  return static_cast<float>(d);
}

std::uint16_t sample_wide(std::uint64_t v, unsigned bits) {
  if (bits == 16) return static_cast<std::uint16_t>(v);
  if (bits == 32) return static_cast<std::uint16_t>(v >> 16);
  const std::uint64_t max = (std::uint64_t{1} << bits) - 1;
  return static_cast<std::uint16_t>((v * 65535 + max / 2) / max);
}

// Colours divided by alpha, so that the image holds straight alpha like every other decoder's.
template <class T>
void unpremultiply(T* px, std::size_t pixels, unsigned channels, double max) {
  for (std::size_t i = 0; i < pixels; ++i, px += channels) {
    const double a = static_cast<double>(px[channels - 1]);
    if (a <= 0) continue;
    for (unsigned c = 0; c + 1 < channels; ++c) {
      const double v = static_cast<double>(px[c]) * max / a;
      if constexpr (std::is_floating_point_v<T>) px[c] = static_cast<T>(v);
      else px[c] = static_cast<T>(std::min(max, v + 0.5));
    }
  }
}

Result<Image> read_stored(TIFF* tif, const Source& src, const Stored& s, std::uint32_t width, std::uint32_t height) {
  Layout layout;
  if (s.floats) layout = s.alpha ? Layout::RgbaF32 : Layout::RgbF32;
  else if (s.bits == 8) layout = std::array{Layout::Grey8, Layout::GreyAlpha8, Layout::Rgb8, Layout::Rgba8}[s.samples() - 1];
  else layout = std::array{Layout::Grey16, Layout::GreyAlpha16, Layout::Rgb16, Layout::Rgba16}[s.samples() - 1];
  QM_TRY_ASSIGN(image, Image::make(width, height, layout));

  const unsigned planes = s.planes ? s.samples() : 1, per_plane = s.planes ? 1 : s.samples();
  const std::size_t row_bytes = (std::size_t{width} * per_plane * s.bits + 7) / 8;
  if (static_cast<std::uint64_t>(TIFFScanlineSize64(tif)) != row_bytes) return tiff_error(src, "unexpected row size");
  const unsigned out_channels = image.channels();
  const std::size_t pixels = std::size_t{width} * height;
  auto* f = reinterpret_cast<float*>(image.data.data());
  auto* w = reinterpret_cast<std::uint16_t*>(image.data.data());
  // Interleaved samples that are already in one of our layouts are read straight into it.
  const bool direct = !s.planes && (s.floats ? s.bits == 32 && s.base == 3 : s.bits == 8 || s.bits == 16);
  std::vector<std::uint8_t> stored;
  if (!direct) resize_pixels(stored, row_bytes * height * planes);
  std::uint8_t* into = direct ? image.data.data() : stored.data();
  for (unsigned p = 0; p < planes; ++p)
    if (!read_plane(tif, static_cast<std::uint16_t>(p), height, row_bytes, into + row_bytes * height * p))
      return tiff_error(src, "cannot read image");

  for (std::size_t i = 0; !direct && i < pixels; ++i) {
    const std::size_t y = i / width, x = i % width;
    for (unsigned c = 0; c < out_channels; ++c) {
      // Grey floats fill all three colour channels of the float layouts.
      const unsigned sample = s.floats && s.base == 1 ? (c < 3 ? 0 : 1) : c;
      const std::uint8_t* row = stored.data() + row_bytes * (y + std::size_t{height} * (s.planes ? sample : 0));
      const std::uint64_t v = sample_bits(row, s.planes ? x : x * s.samples() + sample, s.bits);
      const std::size_t at = i * out_channels + c;
      if (s.floats) f[at] = sample_float(v, s.bits);
      else if (s.bits == 8) image.data[at] = static_cast<std::uint8_t>(v);
      else w[at] = sample_wide(v, s.bits);
    }
  }
  if (s.associated) {
    if (s.floats) unpremultiply(f, pixels, out_channels, 1.0);
    else if (s.bits == 8) unpremultiply(image.data.data(), pixels, out_channels, 255.0);
    else unpremultiply(w, pixels, out_channels, 65535.0);
  }
  return image;
}

}  // namespace

Result<Image> decode_tiff(std::string_view bytes) {
  Source src{bytes, 0, {}};
  std::unique_ptr<TIFFOpenOptions, OptionsFree> opts(TIFFOpenOptionsAlloc());
  TIFFOpenOptionsSetErrorHandlerExtR(opts.get(), on_error, &src);
  TIFFOpenOptionsSetWarningHandlerExtR(opts.get(), on_warning, &src);
  std::unique_ptr<TIFF, TiffClose> tif(TIFFClientOpenExt("image", "rm", &src, read_proc, write_proc, seek_proc,
                                                         close_proc, size_proc, map_proc, unmap_proc, opts.get()));
  if (!tif) return tiff_error(src, "not a TIFF file");
  std::uint32_t width = 0, height = 0;
  TIFFGetField(tif.get(), TIFFTAG_IMAGEWIDTH, &width);
  TIFFGetField(tif.get(), TIFFTAG_IMAGELENGTH, &height);
  if (width == 0 || height == 0) return tiff_error(src, "invalid image size");
  QM_TRY(check_pixel_count(width, height));

  // libtiff's RGBA reader would take signed samples for unsigned ones, except in SGI's LogLuv
  // and LogL pictures, whose codec converts the samples itself (libtiff writes their 16-bit
  // form as signed).
  std::uint16_t format = SAMPLEFORMAT_UINT, photometric = 0;
  TIFFGetFieldDefaulted(tif.get(), TIFFTAG_SAMPLEFORMAT, &format);
  TIFFGetField(tif.get(), TIFFTAG_PHOTOMETRIC, &photometric);
  const bool log_luminance = photometric == PHOTOMETRIC_LOGLUV || photometric == PHOTOMETRIC_LOGL;
  if (format != SAMPLEFORMAT_UINT && format != SAMPLEFORMAT_IEEEFP && format != SAMPLEFORMAT_VOID && !log_luminance)
    return tiff_error(src, "unsupported sample format");
  // libtiff's RGBA reader keeps at most four colour samples and one alpha and decodes every other
  // sample only to drop it; more than any multi-band file carries is no picture to show.
  std::uint16_t samples = 1;
  TIFFGetFieldDefaulted(tif.get(), TIFFTAG_SAMPLESPERPIXEL, &samples);
  if (samples > kMaxSamples) return tiff_error(src, "too many samples per pixel");
  if (!data_can_fill(tif.get(), bytes.size())) return tiff_error(src, "data too short for the image size");
  if (const auto stored = stored_layout(tif.get())) return read_stored(tif.get(), src, *stored, width, height);

  // Everything else (palettes, bilevel and grey below 8 bits, white-is-zero grey, YCbCr, CMYK, Lab)
  // through libtiff's RGBA reader, asked first whether it can read the file at all: it would
  // only tell once the picture and its raster are allocated.
  char why[1024] = "";
  if (!TIFFRGBAImageOK(tif.get(), why)) return tiff_error(src, why);
  QM_TRY_ASSIGN(image, Image::make(width, height, Layout::Rgba8));
  std::vector<std::uint32_t> raster(std::size_t{width} * height);
  // The rows are kept in the order they are stored, whatever the Orientation tag says, as for
  // the stored layouts above: asking for the file's own orientation makes libtiff flip nothing.
  std::uint16_t orientation = ORIENTATION_TOPLEFT;
  TIFFGetFieldDefaulted(tif.get(), TIFFTAG_ORIENTATION, &orientation);
  if (!TIFFReadRGBAImageOriented(tif.get(), width, height, raster.data(), orientation, 0))
    return tiff_error(src, "cannot read image");
  for (std::size_t i = 0; i < raster.size(); ++i) {
    const std::uint32_t v = raster[i];
    image.data[i * 4] = static_cast<std::uint8_t>(TIFFGetR(v));
    image.data[i * 4 + 1] = static_cast<std::uint8_t>(TIFFGetG(v));
    image.data[i * 4 + 2] = static_cast<std::uint8_t>(TIFFGetB(v));
    image.data[i * 4 + 3] = static_cast<std::uint8_t>(TIFFGetA(v));
  }
  // libtiff's RGBA reader hands out associated alpha as stored, multiplied into the colours.
  if (alpha_kind(tif.get()) == EXTRASAMPLE_ASSOCALPHA) unpremultiply(image.data.data(), raster.size(), 4, 255.0);
  return image;
}

}  // namespace thelib::image
