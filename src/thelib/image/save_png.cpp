/*
 * Encodes an Image to an in-memory PNG through libspng and saves it under a path whose extension
 * is forced to png. encode_png first converts 32-bit float layouts to 16-bit samples. It then
 * derives the PNG bit depth and colour type from the layout and copies the library's output buffer
 * into a string. save_image_with_png fixes the path, creates parent folders through Output,
 * encodes, writes, and returns the final path as UTF-8 text.
 */
#include <cstdlib>
#include <cstring>
#include <memory>

#include <spng.h>

#include "thelib/files/file_io.h"
#include "thelib/files/file_path.h"
#include "thelib/image/codecs.h"
#include "thelib/text/strings.h"

namespace thelib::image {

namespace {

struct CtxFree {
  // Lets unique_ptr release the libspng context on every return path.
  void operator()(spng_ctx* ctx) const { spng_ctx_free(ctx); }
};

Error encode_error(int code) { return fail(std::string("Failed to encode PNG: ") + spng_strerror(code)); }

// PNG has no float samples: they are kept as 16-bit, clamped to 0..1.
Image float_to_16(const Image& image) {
  Image out;
  out.width = image.width;
  out.height = image.height;
  out.layout = image.layout == Layout::RgbF32 ? Layout::Rgb16 : Layout::Rgba16;
  // n counts 4-byte float samples; each becomes one 2-byte sample.
  const std::size_t n = image.data.size() / 4;
  out.data.resize(n * 2);
  for (std::size_t i = 0; i < n; ++i) {
    float v;
    std::memcpy(&v, image.data.data() + i * 4, 4);
    const float c = v > 0.0f ? (v < 1.0f ? v : 1.0f) : 0.0f;  // NaN becomes 0
    // Scales and rounds: 0.5 becomes 32768 and 1.0 becomes 65535.
    const auto s = static_cast<std::uint16_t>(c * 65535.0f + 0.5f);
    std::memcpy(out.data.data() + i * 2, &s, 2);
  }
  return out;
}

std::uint8_t color_type_of(Layout layout) {
  // One channel maps to grey, two to grey plus alpha, three to RGB; any other count is encoded as
  // RGBA.
  switch (channels_of(layout)) {
    case 1:
      return SPNG_COLOR_TYPE_GRAYSCALE;
    case 2:
      return SPNG_COLOR_TYPE_GRAYSCALE_ALPHA;
    case 3:
      return SPNG_COLOR_TYPE_TRUECOLOR;
    default:
      return SPNG_COLOR_TYPE_TRUECOLOR_ALPHA;
  }
}

// The requested path with the extension of its file name replaced by "png" (or ".png"
// appended); a path without a file name stays as it is.
std::string with_png_extension(std::string path) {
  std::size_t end = path.size();
  while (end > 0 && path[end - 1] == '/') --end;
  if (end == 0) return path;
  const std::size_t slash = path.rfind('/', end - 1);
  const std::size_t start = slash == std::string::npos ? 0 : slash + 1;
  const std::string_view name = std::string_view(path).substr(start, end - start);
  if (name == "." || name == "..") return path;
  const std::string_view ext = file_path::name_extension(name);
  // The dot goes with the extension; when name_extension returns a null view, the whole name is
  // kept.
  const std::size_t keep = ext.data() == nullptr ? end : end - ext.size() - 1;
  return path.substr(0, keep) + ".png";
}

}  // namespace

Result<std::string> encode_png(const Image& source) {
  const bool is_float = source.layout == Layout::RgbF32 || source.layout == Layout::RgbaF32;
  // converted stays empty unless the source holds floats; image refers to whichever object holds
  // the samples to encode.
  const Image converted = is_float ? float_to_16(source) : Image{};
  const Image& image = is_float ? converted : source;

  std::unique_ptr<spng_ctx, CtxFree> ctx(spng_ctx_new(SPNG_CTX_ENCODER));
  if (!ctx) return fail("Failed to encode PNG: out of memory");
  spng_ihdr ihdr{};
  ihdr.width = image.width;
  ihdr.height = image.height;
  // A 16-bit layout gives bit depth 16 and an 8-bit layout gives 8.
  ihdr.bit_depth = static_cast<std::uint8_t>(bytes_per_sample_of(image.layout) * 8);
  ihdr.color_type = color_type_of(image.layout);
  // Each step runs only if the previous ones succeeded, so the first error code is the one
  // reported.
  int err = spng_set_option(ctx.get(), SPNG_ENCODE_TO_BUFFER, 1);
  if (!err) err = spng_set_ihdr(ctx.get(), &ihdr);
  if (!err)
    err = spng_encode_image(ctx.get(), image.data.data(), image.data.size(), SPNG_FMT_PNG, SPNG_ENCODE_FINALIZE);
  if (err) return encode_error(err);
  std::size_t len = 0;
  void* buf = spng_get_png_buffer(ctx.get(), &len, &err);
  if (!buf) return encode_error(err);
  // The library's buffer is copied into the string and then released with free.
  std::string out(static_cast<const char*>(buf), len);
  std::free(buf);
  return out;
}

Result<std::string> save_image_with_png(const Image& image, const std::string& path, const Output& out) {
  const std::string png = with_png_extension(path);
  QM_TRY(out.make_parent_dirs(png));
  QM_TRY_ASSIGN(bytes, encode_png(image));
  // Written beside the target and renamed over it, so a failed save leaves an older file whole.
  QM_TRY(out.write(png, bytes));
  // Returns the path actually written, which can differ from the requested one.
  return utf8_lossy(png);
}

}  // namespace thelib::image
