// SVG rendering with librsvg: cairo draws into the pixels of an image, which is then encoded as
// 8-bit RGBA PNG (cairo's own writer would drop the alpha channel of an opaque drawing).
#include <cairo.h>
#include <librsvg/rsvg.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <new>

#include <fmt/format.h>

#include "thelib/image/codecs.h"
#include "thelib/svg/svg.h"

namespace thelib::svg {
namespace {

// Cairo's image surfaces refuse a wider or taller buffer.
constexpr std::uint64_t kMaxSide = 32767;
// One limit for every whole-image buffer of the media commands.
constexpr std::uint64_t kMaxPixels = image::kMaxPixels;

// A drawing's text is not rendered. librsvg 2.54 offers no way to give it an empty font set
// (its fallback draws boxes for missing glyphs), so a user stylesheet hides text; several
// properties at once, because librsvg lets an author's `!important` win over the user's.
constexpr std::string_view kHideText =
    "text, tspan, textPath { display: none !important; visibility: hidden !important; "
    "font-size: 0 !important; opacity: 0 !important; }";

// Units that librsvg resolves without a viewport, at 96 dots per inch and its default font size.
constexpr double kDpi = 96.0;
constexpr double kFontSize = 12.0;

struct GObjectUnref {
  void operator()(void* object) const { g_object_unref(object); }
};
struct SurfaceDestroy {
  void operator()(cairo_surface_t* surface) const { cairo_surface_destroy(surface); }
};
struct CairoDestroy {
  void operator()(cairo_t* cr) const { cairo_destroy(cr); }
};

std::string take_error(GError* error, const char* fallback) {
  if (!error) return fallback;
  std::string text = error->message ? error->message : fallback;
  g_error_free(error);
  return text;
}

// Percentages of the document size are of the view box when there is one, else of the default
// document size of 100 × 100.
double length_in_pixels(const RsvgLength& length, double percent_base) {
  switch (length.unit) {
    case RSVG_UNIT_PERCENT: return length.length * percent_base;
    case RSVG_UNIT_PX: return length.length;
    case RSVG_UNIT_EM: return length.length * kFontSize;
    case RSVG_UNIT_EX: return length.length * kFontSize / 2.0;
    case RSVG_UNIT_IN: return length.length * kDpi;
    case RSVG_UNIT_CM: return length.length * kDpi / 2.54;
    case RSVG_UNIT_MM: return length.length * kDpi / 25.4;
    case RSVG_UNIT_PT: return length.length * kDpi / 72.0;
    case RSVG_UNIT_PC: return length.length * kDpi / 6.0;
  }
  return length.length;
}

struct DrawingSize {
  float view_width;  // the view box, else the document size
  float view_height;
  double doc_width;  // the document size the view box is mapped onto
  double doc_height;
};

DrawingSize drawing_size(RsvgHandle* handle) {
  gboolean has_width = FALSE, has_height = FALSE, has_viewbox = FALSE;
  RsvgLength width{}, height{};
  RsvgRectangle viewbox{};
  rsvg_handle_get_intrinsic_dimensions(handle, &has_width, &width, &has_height, &height, &has_viewbox, &viewbox);
  const double base_width = has_viewbox ? viewbox.width : 100.0;
  const double base_height = has_viewbox ? viewbox.height : 100.0;
  DrawingSize size;
  size.doc_width = has_width ? length_in_pixels(width, base_width) : base_width;
  size.doc_height = has_height ? length_in_pixels(height, base_height) : base_height;
  size.view_width = static_cast<float>(has_viewbox ? viewbox.width : size.doc_width);
  size.view_height = static_cast<float>(has_viewbox ? viewbox.height : size.doc_height);
  return size;
}

// The drawing's own side in whole pixels: truncated, negative (and not a number) as 0, too
// large as the largest 32-bit count.
std::uint32_t own_side(float side) {
  if (!(side > 0.0f)) return 0;
  if (side >= 4294967296.0f) return UINT32_MAX;
  return static_cast<std::uint32_t>(side);
}

Status check_buffer_size(std::uint64_t width, std::uint64_t height) {
  const auto refuse = [&](std::string_view why) {
    return fail(fmt::format("Cannot create a writable pixel buffer of {}x{} pixels{}", width, height, why));
  };
  if (width == 0 || height == 0) return refuse("");
  if (width > kMaxSide || height > kMaxSide) return refuse(fmt::format(": a side is above {} pixels", kMaxSide));
  if (width * height > kMaxPixels) return refuse(fmt::format(": more than {} pixels", kMaxPixels));
  return {};
}

// Cairo's premultiplied native-endian ARGB words become straight-alpha RGBA bytes, in place.
void unpremultiply_to_rgba(std::uint8_t* data, std::size_t pixels) {
  for (std::size_t i = 0; i < pixels; ++i) {
    std::uint32_t argb;
    std::memcpy(&argb, data + 4 * i, 4);
    const std::uint32_t a = argb >> 24;
    std::uint8_t* out = data + 4 * i;
    if (a == 0) {
      std::memset(out, 0, 4);
      continue;
    }
    const auto straight = [a](std::uint32_t c) { return static_cast<std::uint8_t>((c * 255 + a / 2) / a); };
    out[0] = straight((argb >> 16) & 0xff);
    out[1] = straight((argb >> 8) & 0xff);
    out[2] = straight(argb & 0xff);
    out[3] = static_cast<std::uint8_t>(a);
  }
}

}  // namespace

Result<RenderedPng> svg_to_png(std::string_view svg_text, std::uint32_t width, std::uint32_t height) {
  // No base file: librsvg then refuses every reference to another file or to the network.
  std::unique_ptr<GInputStream, GObjectUnref> stream(
      g_memory_input_stream_new_from_data(svg_text.data(), static_cast<gssize>(svg_text.size()), nullptr));
  GError* error = nullptr;
  std::unique_ptr<RsvgHandle, GObjectUnref> handle(
      rsvg_handle_new_from_stream_sync(stream.get(), nullptr, RSVG_HANDLE_FLAGS_NONE, nullptr, &error));
  if (!handle) return fail(take_error(error, "Failed to parse the SVG document"));
  if (!rsvg_handle_set_stylesheet(handle.get(), reinterpret_cast<const guint8*>(kHideText.data()), kHideText.size(),
                                  &error))
    return fail(take_error(error, "Failed to hide the drawing's text"));

  const DrawingSize size = drawing_size(handle.get());
  if (width == 0) width = own_side(size.view_width);
  if (height == 0) height = own_side(size.view_height);
  QM_TRY(check_buffer_size(width, height));
  const float sx = static_cast<float>(width) / size.view_width;
  const float sy = static_cast<float>(height) / size.view_height;

  Result<image::Image> made = fail("");
  try {
    made = image::Image::make(width, height, image::Layout::Rgba8);
  } catch (const std::bad_alloc&) {
    return fail(fmt::format("Cannot create a writable pixel buffer of {}x{} pixels: out of memory", width, height));
  }
  QM_TRY_ASSIGN(pixels, std::move(made));
  // ARGB32 rows of a width are exactly 4 × width bytes, so cairo draws straight into the image.
  std::unique_ptr<cairo_surface_t, SurfaceDestroy> surface(cairo_image_surface_create_for_data(
      pixels.data.data(), CAIRO_FORMAT_ARGB32, static_cast<int>(width), static_cast<int>(height),
      static_cast<int>(width) * 4));
  if (cairo_surface_status(surface.get()) != CAIRO_STATUS_SUCCESS)
    return fail(fmt::format("Cannot create a writable pixel buffer of {}x{} pixels: {}", width, height,
                            cairo_status_to_string(cairo_surface_status(surface.get()))));
  // A view box without extent maps onto nothing: the buffer stays transparent.
  if (std::isfinite(sx) && std::isfinite(sy)) {
    std::unique_ptr<cairo_t, CairoDestroy> cr(cairo_create(surface.get()));
    cairo_scale(cr.get(), sx, sy);
    const RsvgRectangle viewport{0.0, 0.0, size.doc_width, size.doc_height};
    if (!rsvg_handle_render_document(handle.get(), cr.get(), &viewport, &error))
      return fail(take_error(error, "Failed to render the SVG document"));
  }
  cairo_surface_flush(surface.get());
  surface.reset();

  unpremultiply_to_rgba(pixels.data.data(), std::size_t{width} * height);
  auto png = image::encode_png(pixels);
  if (!png.ok()) return fail("Failed to encode png data");
  return RenderedPng{std::move(png).value(), width, height};
}

}  // namespace thelib::svg
