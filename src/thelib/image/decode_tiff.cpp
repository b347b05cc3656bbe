#include <tiffio.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <memory>

#include "thelib/image/codecs.h"

namespace thelib::image {

namespace {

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

// Grey or RGB, with or without alpha, 8 or 16 bits, in strips of interleaved samples: read
// as stored, keeping 16-bit precision and straight alpha.
bool is_plain(TIFF* tif, std::uint16_t& spp, std::uint16_t& bps) {
  std::uint16_t photometric = 0, planar = PLANARCONFIG_CONTIG, format = SAMPLEFORMAT_UINT;
  TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLESPERPIXEL, &spp);
  TIFFGetFieldDefaulted(tif, TIFFTAG_BITSPERSAMPLE, &bps);
  TIFFGetFieldDefaulted(tif, TIFFTAG_PLANARCONFIG, &planar);
  TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLEFORMAT, &format);
  std::uint16_t orientation = ORIENTATION_TOPLEFT;
  TIFFGetFieldDefaulted(tif, TIFFTAG_ORIENTATION, &orientation);
  if (!TIFFGetField(tif, TIFFTAG_PHOTOMETRIC, &photometric)) return false;
  std::uint16_t extra_count = 0;
  std::uint16_t* extra = nullptr;
  TIFFGetFieldDefaulted(tif, TIFFTAG_EXTRASAMPLES, &extra_count, &extra);
  const bool unassociated_alpha = extra_count == 1 && extra && extra[0] == EXTRASAMPLE_UNASSALPHA;
  const unsigned base = photometric == PHOTOMETRIC_MINISBLACK ? 1 : photometric == PHOTOMETRIC_RGB ? 3 : 0;
  return base != 0 && !TIFFIsTiled(tif) && planar == PLANARCONFIG_CONTIG && format == SAMPLEFORMAT_UINT &&
         orientation == ORIENTATION_TOPLEFT && (bps == 8 || bps == 16) &&
         (spp == base || (spp == base + 1 && unassociated_alpha));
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

  std::uint16_t spp = 0, bps = 0;
  if (is_plain(tif.get(), spp, bps)) {
    const Layout narrow[] = {Layout::Grey8, Layout::GreyAlpha8, Layout::Rgb8, Layout::Rgba8};
    const Layout wide[] = {Layout::Grey16, Layout::GreyAlpha16, Layout::Rgb16, Layout::Rgba16};
    QM_TRY_ASSIGN(image, Image::make(width, height, bps == 16 ? wide[spp - 1] : narrow[spp - 1]));
    if (static_cast<std::uint64_t>(TIFFScanlineSize64(tif.get())) != image.row_bytes())
      return tiff_error(src, "unexpected row size");
    for (std::uint32_t y = 0; y < height; ++y)
      if (TIFFReadScanline(tif.get(), image.data.data() + image.row_bytes() * y, y, 0) < 0)
        return tiff_error(src, "cannot read row");
    return image;
  }

  // Everything else (palettes, bilevel, YCbCr, CMYK, tiles, planes) through libtiff's RGBA reader.
  QM_TRY_ASSIGN(image, Image::make(width, height, Layout::Rgba8));
  std::vector<std::uint32_t> raster(std::size_t{width} * height);
  if (!TIFFReadRGBAImageOriented(tif.get(), width, height, raster.data(), ORIENTATION_TOPLEFT, 0))
    return tiff_error(src, "cannot read image");
  for (std::size_t i = 0; i < raster.size(); ++i) {
    const std::uint32_t v = raster[i];
    image.data[i * 4] = static_cast<std::uint8_t>(TIFFGetR(v));
    image.data[i * 4 + 1] = static_cast<std::uint8_t>(TIFFGetG(v));
    image.data[i * 4 + 2] = static_cast<std::uint8_t>(TIFFGetB(v));
    image.data[i * 4 + 3] = static_cast<std::uint8_t>(TIFFGetA(v));
  }
  return image;
}

}  // namespace thelib::image
