/*
 * Decodes PNG through libspng into an Image whose layout follows the file's colour type and bit
 * depth. The header is read first and the pixel count checked. Then a libspng output format and a
 * matching Layout are chosen, and the image is allocated and decoded straight into its buffer. The
 * CtxFree deleter frees the context on every return path, and any libspng error code becomes an
 * Error carrying libspng's text for it.
 */
#include <memory>

#include <spng.h>

#include "thelib/image/codecs.h"

namespace thelib::image {

namespace {

struct CtxFree {
  void operator()(spng_ctx* ctx) const { spng_ctx_free(ctx); }
};

Error png_error(int code) { return fail(std::string("Failed to decode PNG: ") + spng_strerror(code)); }

}  // namespace

Result<Image> decode_png(std::string_view bytes) {
  std::unique_ptr<spng_ctx, CtxFree> ctx(spng_ctx_new(0));
  if (!ctx) return fail("Failed to decode PNG: out of memory");
  // Each libspng step runs only while the previous one returned 0, so the first failure's code is
  // the one reported.
  int err = spng_set_png_buffer(ctx.get(), bytes.data(), bytes.size());
  spng_ihdr ihdr{};
  if (!err) err = spng_get_ihdr(ctx.get(), &ihdr);
  if (err) return png_error(err);
  QM_TRY(check_pixel_count(ihdr.width, ihdr.height));

  spng_trns trns{};
  // The tRNS chunk counts as present only when libspng returns 0 for it.
  const bool has_trns = spng_get_trns(ctx.get(), &trns) == 0;
  const bool deep = ihdr.bit_depth == 16;
  // The file's own layout where one of ours matches it; palettes, grey below 8 bits and
  // tRNS transparency are expanded.
  int fmt = SPNG_FMT_PNG;
  int flags = 0;
  Layout layout = Layout::Rgba8;
  switch (ihdr.color_type) {
    case SPNG_COLOR_TYPE_GRAYSCALE:
      if (has_trns) {
        fmt = deep ? SPNG_FMT_GA16 : SPNG_FMT_GA8;
        flags = SPNG_DECODE_TRNS;
        layout = deep ? Layout::GreyAlpha16 : Layout::GreyAlpha8;
      } else {
        // 16-bit grey keeps its stored format; 8-bit and lower depths are expanded to 8-bit grey.
        fmt = deep ? SPNG_FMT_PNG : SPNG_FMT_G8;
        layout = deep ? Layout::Grey16 : Layout::Grey8;
      }
      break;
    case SPNG_COLOR_TYPE_TRUECOLOR:
      if (has_trns) {
        fmt = deep ? SPNG_FMT_RGBA16 : SPNG_FMT_RGBA8;
        flags = SPNG_DECODE_TRNS;
        layout = deep ? Layout::Rgba16 : Layout::Rgba8;
      } else {
        layout = deep ? Layout::Rgb16 : Layout::Rgb8;
      }
      break;
    case SPNG_COLOR_TYPE_INDEXED:
      // Palette indices are expanded to RGB, or to RGBA when tRNS gives entries alpha.
      fmt = has_trns ? SPNG_FMT_RGBA8 : SPNG_FMT_RGB8;
      flags = has_trns ? SPNG_DECODE_TRNS : 0;
      layout = has_trns ? Layout::Rgba8 : Layout::Rgb8;
      break;
    case SPNG_COLOR_TYPE_GRAYSCALE_ALPHA:
      layout = deep ? Layout::GreyAlpha16 : Layout::GreyAlpha8;
      break;
    default:
      layout = deep ? Layout::Rgba16 : Layout::Rgba8;
      break;
  }

  QM_TRY_ASSIGN(image, Image::make(ihdr.width, ihdr.height, layout));
  std::size_t size = 0;
  err = spng_decoded_image_size(ctx.get(), fmt, &size);
  // A decoded size that differs from the allocated buffer is turned into an error, so libspng
  // never writes past the image.
  if (!err && size != image.data.size()) err = SPNG_EINTERNAL;
  if (!err) err = spng_decode_image(ctx.get(), image.data.data(), size, fmt, flags);
  if (err) return png_error(err);
  return image;
}

}  // namespace thelib::image
