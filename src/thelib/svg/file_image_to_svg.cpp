/*
 * Loads a raster image, shrinks it to traced_size when either side is above 1024 pixels, traces it
 * into SVG text and writes that text through the given Output. Resampling first converts to RGBA8.
 * When any pixel is not fully opaque, alpha is premultiplied before the Lanczos3 pass and undone
 * after it.
 */
#include "thelib/svg/file_image_to_svg.h"

#include <span>

#include "thelib/files/file_io.h"
#include "thelib/files/file_path.h"
#include "thelib/image/codecs.h"
#include "thelib/image/image.h"
#include "thelib/image/resample.h"
#include "thelib/svg/svg.h"

namespace thelib::image {
namespace {

constexpr std::uint32_t kTraceBound = 1024;

// Colours of transparent pixels would bleed into their neighbours through the filter, so they
// are weighted by alpha while resampling.
Result<Image> resampled(const Image& source, std::uint32_t width, std::uint32_t height) {
  QM_TRY(check_pixel_count(width, height));
  Image rgba = source.to_rgba8();
  const bool opaque = is_opaque(rgba.data);
  if (!opaque) premultiply_alpha(rgba.data);
  Image out;
  out.width = width;
  out.height = height;
  out.layout = Layout::Rgba8;
  out.data = resample_rgba8(rgba.data, rgba.width, rgba.height, width, height, Filter::Lanczos3);
  if (!opaque) unpremultiply_alpha(out.data);
  return out;
}

}  // namespace

std::pair<std::uint32_t, std::uint32_t> traced_size(std::uint32_t width, std::uint32_t height) {
  if (width <= kTraceBound && height <= kTraceBound) return {width, height};
  // The height bound keeps the proportions of the image, computed in single precision.
  const float bound = static_cast<float>(kTraceBound) / (static_cast<float>(width) / static_cast<float>(height));
  // Example: 2000 × 4000 gives 1024 / 0.5 = 2048 as the height bound. A value at or past 2^32 is
  // clamped, so the conversion stays in range.
  const std::uint32_t bound_height = bound >= 4294967296.0f ? UINT32_MAX : static_cast<std::uint32_t>(bound);
  return fit_within(width, height, kTraceBound, bound_height);
}

Result<std::string> file_image_to_svg(const std::string& input_path, const std::string& output_path, bool colorful,
                                      const Output& out) {
  QM_TRY_ASSIGN(image, load_image(input_path));
  const auto [width, height] = traced_size(image.width, image.height);
  if (width != image.width || height != image.height) {
    // Only an image whose size changes is resampled, and the smaller result replaces the loaded
    // one before tracing.
    QM_TRY_ASSIGN(smaller, resampled(image, width, height));
    image = std::move(smaller);
  }
  QM_TRY_ASSIGN(text, svg::image_to_svg(image, colorful));
  // The output's folders are made only after tracing has succeeded.
  QM_TRY(out.make_parent_dirs(output_path));
  QM_TRY(out.write(output_path, text));
  return output_path;
}

}  // namespace thelib::image
