// SVG rendering with librsvg: cairo draws into the pixels of an image, which is then encoded as
// 8-bit RGBA PNG by libpng with the settings of cairo's own writer (which itself would drop the
// alpha channel of an opaque drawing). This runs in the render helper program; the application
// reaches it through svg_to_png.
#include <algorithm>
#include <cmath>
#include <csetjmp>
#include <cstring>
#include <functional>
#include <memory>
#include <new>
#include <string>
#include <unordered_map>
#include <vector>

#include <cairo.h>
#include <fmt/format.h>
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <librsvg/rsvg.h>
#include <png.h>

#include "thelib/image/image.h"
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
  double view_extent_width;  // the same at full precision
  double view_extent_height;
};

DrawingSize drawing_size(RsvgHandle* handle) {
  gboolean has_width = FALSE, has_height = FALSE, has_viewbox = FALSE;
  RsvgLength width{}, height{};
  RsvgRectangle viewbox{};
  rsvg_handle_get_intrinsic_dimensions(handle, &has_width, &width, &has_height, &height, &has_viewbox, &viewbox);
  const double base_width = has_viewbox ? viewbox.width : 100.0;
  const double base_height = has_viewbox ? viewbox.height : 100.0;
  const double doc_width = has_width ? length_in_pixels(width, base_width) : base_width;
  const double doc_height = has_height ? length_in_pixels(height, base_height) : base_height;
  DrawingSize size;
  size.view_extent_width = has_viewbox ? viewbox.width : doc_width;
  size.view_extent_height = has_viewbox ? viewbox.height : doc_height;
  size.view_width = static_cast<float>(size.view_extent_width);
  size.view_height = static_cast<float>(size.view_extent_height);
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

// Text elements are renamed to an element the SVG library does not know, and so never draws: the
// stylesheet above can be outvoted by an author's !important, and a filter on a text element
// paints its region even where no glyph is drawn. Markup can only open with "<" (also inside an
// entity's value), so a pass over the bytes finds every start and end tag of a text element.
constexpr std::string_view kTextElement = "text";
constexpr std::string_view kRenamedText = "text-not-drawn";

bool ends_name(char c) { return c == '>' || c == '/' || c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// Answers false, and leaves `out` alone, when the document has no text element.
bool rename_text_elements(std::string_view text, std::string& out) {
  bool renamed = false;
  std::size_t copied = 0;
  for (std::size_t lt = text.find('<'); lt != std::string_view::npos; lt = text.find('<', lt + 1)) {
    std::size_t start = lt + 1;
    if (start < text.size() && text[start] == '/') ++start;
    std::size_t end = start;
    while (end < text.size() && !ends_name(text[end]) && text[end] != '<') ++end;
    const std::string_view name = text.substr(start, end - start);
    const std::size_t colon = name.rfind(':');
    const std::string_view local = colon == std::string_view::npos ? name : name.substr(colon + 1);
    if (end >= text.size() || local != kTextElement) continue;
    if (!renamed) out.reserve(text.size() + 64);
    out.append(text.substr(copied, end - kTextElement.size() - copied));
    out.append(kRenamedText);
    copied = end;
    renamed = true;
  }
  if (renamed) out.append(text.substr(copied));
  return renamed;
}

// Internal entities are expanded wherever they are used, so one large entity used many times
// costs memory that the document's own size does not show. The parser refuses entities that use
// entities; what is left is bounded here by the text all uses add up to.
constexpr std::uint64_t kMaxEntityExpansion = std::uint64_t{1} << 20;

// The declarations of the document type's internal subset, from just after its "[" to its "]".
class SubsetScanner {
 public:
  explicit SubsetScanner(std::string_view text) : text_(text) {}

  // Finds the internal subset; false when the document has none.
  bool find_subset() {
    const std::size_t doctype = text_.find("<!DOCTYPE");
    if (doctype == std::string_view::npos) return false;
    pos_ = doctype + 9;
    while (pos_ < text_.size() && text_[pos_] != '[' && text_[pos_] != '>') {
      if (!skip_quoted()) ++pos_;
    }
    if (pos_ >= text_.size() || text_[pos_] != '[') return false;
    ++pos_;
    return true;
  }

  // Calls `entity(name, value)` for each general entity with a literal value; answers the offset
  // just past the subset.
  template <class OnEntity>
  std::size_t scan(OnEntity&& entity) {
    while (pos_ < text_.size()) {
      skip_space();
      if (pos_ >= text_.size() || text_[pos_] == ']') break;
      if (starts_with("<!--")) {
        skip_past("-->");
      } else if (starts_with("<?")) {
        skip_past("?>");
      } else if (starts_with("<!ENTITY")) {
        pos_ += 8;
        skip_space();
        const bool parameter = pos_ < text_.size() && text_[pos_] == '%';
        if (parameter) ++pos_;
        skip_space();
        const std::string_view name = read_name();
        skip_space();
        const std::size_t value_start = pos_;
        if (!parameter && skip_quoted()) entity(name, text_.substr(value_start + 1, pos_ - value_start - 2));
        skip_declaration();
      } else if (text_[pos_] == '<') {
        skip_declaration();
      } else {
        ++pos_;  // a parameter-entity reference or stray text
      }
    }
    return pos_;
  }

 private:
  bool starts_with(std::string_view s) const { return text_.substr(pos_, s.size()) == s; }
  void skip_space() {
    while (pos_ < text_.size() && (text_[pos_] == ' ' || text_[pos_] == '\t' || text_[pos_] == '\r' || text_[pos_] == '\n'))
      ++pos_;
  }
  void skip_past(std::string_view end) {
    const std::size_t at = text_.find(end, pos_);
    pos_ = at == std::string_view::npos ? text_.size() : at + end.size();
  }
  // Skips a quoted literal at the position; false when there is none.
  bool skip_quoted() {
    if (pos_ >= text_.size() || (text_[pos_] != '"' && text_[pos_] != '\'')) return false;
    const std::size_t end = text_.find(text_[pos_], pos_ + 1);
    pos_ = end == std::string_view::npos ? text_.size() : end + 1;
    return true;
  }
  // To just past the ">" that closes the declaration, stepping over quoted literals.
  void skip_declaration() {
    while (pos_ < text_.size() && text_[pos_] != '>') {
      if (!skip_quoted()) ++pos_;
    }
    if (pos_ < text_.size()) ++pos_;
  }
  std::string_view read_name() {
    const std::size_t start = pos_;
    while (pos_ < text_.size() && text_[pos_] != ' ' && text_[pos_] != '\t' && text_[pos_] != '\r' &&
           text_[pos_] != '\n' && text_[pos_] != '"' && text_[pos_] != '\'' && text_[pos_] != '>')
      ++pos_;
    return text_.substr(start, pos_ - start);
  }

  std::string_view text_;
  std::size_t pos_ = 0;
};

Status check_entity_expansion(std::string_view text) {
  SubsetScanner scanner(text);
  if (!scanner.find_subset()) return {};
  std::unordered_map<std::string_view, std::uint64_t> sizes;
  const std::size_t body = scanner.scan([&](std::string_view name, std::string_view value) {
    sizes.emplace(name, value.size());  // the first declaration of a name is the one that counts
  });
  if (sizes.empty()) return {};
  // Every "&name;" after the subset is counted as a use, also in comments and CDATA sections,
  // where it is not expanded: a document of that kind is refused no sooner than a real use would be.
  std::uint64_t total = 0;
  for (std::size_t amp = text.find('&', body); amp != std::string_view::npos; amp = text.find('&', amp + 1)) {
    const std::size_t semicolon = text.find(';', amp + 1);
    if (semicolon == std::string_view::npos) break;
    const auto found = sizes.find(text.substr(amp + 1, semicolon - amp - 1));
    if (found == sizes.end()) continue;
    total += found->second;
    if (total > kMaxEntityExpansion)
      return fail(fmt::format("The document's entities expand to more than {} bytes", kMaxEntityExpansion));
  }
  return {};
}

// Images embedded as data: URLs are decoded whole by the SVG library; their declared size is read
// first, with the same image loaders, and held to the limit of every other image command.
class EmbeddedImageSize {
 public:
  EmbeddedImageSize() : loader_(gdk_pixbuf_loader_new()) {
    g_signal_connect(loader_.get(), "size-prepared", G_CALLBACK(on_size), this);
  }
  ~EmbeddedImageSize() { finish(); }
  // Feeds bytes; false once the size is known or the data is not an image the loaders read.
  bool feed(const std::uint8_t* data, std::size_t size) {
    return !known && gdk_pixbuf_loader_write(loader_.get(), data, size, nullptr) && !known;
  }
  // The end of the data: a loader may wait for more before it looks at a short image.
  void finish() {
    if (!closed_) gdk_pixbuf_loader_close(loader_.get(), nullptr);
    closed_ = true;
  }
  bool known = false;
  std::uint64_t width = 0, height = 0;

 private:
  static void on_size(GdkPixbufLoader* loader, int width, int height, gpointer self) {
    auto* me = static_cast<EmbeddedImageSize*>(self);
    me->known = true;
    me->width = static_cast<std::uint64_t>(std::max(width, 0));
    me->height = static_cast<std::uint64_t>(std::max(height, 0));
    gdk_pixbuf_loader_set_size(loader, 0, 0);  // the loaders then stop before allocating pixels
  }
  std::unique_ptr<GdkPixbufLoader, GObjectUnref> loader_;
  bool closed_ = false;
};

int base64_value(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

// The declared size of the base64 image data; {0, 0} when it is not read that way.
std::pair<std::uint64_t, std::uint64_t> embedded_image_size(std::string_view base64) {
  EmbeddedImageSize probe;
  std::vector<std::uint8_t> chunk;
  std::uint32_t bits = 0;
  int count = 0;
  bool started = false;
  for (char c : base64) {
    const int v = base64_value(c);
    if (v < 0) {
      if (c == '=') break;
      continue;  // white space between the characters is allowed
    }
    bits = (bits << 6) | static_cast<std::uint32_t>(v);
    if (++count == 4) {
      chunk.push_back(static_cast<std::uint8_t>(bits >> 16));
      chunk.push_back(static_cast<std::uint8_t>(bits >> 8));
      chunk.push_back(static_cast<std::uint8_t>(bits));
      bits = 0, count = 0;
      // A document, not an image: the SVG library draws nested drawings itself.
      if (!started && chunk.front() == '<') return {0, 0};
      started = true;
      if (chunk.size() >= 4096) {
        if (!probe.feed(chunk.data(), chunk.size())) break;
        chunk.clear();
      }
    }
  }
  if (!probe.known && !chunk.empty()) probe.feed(chunk.data(), chunk.size());
  probe.finish();
  return probe.known ? std::pair{probe.width, probe.height} : std::pair<std::uint64_t, std::uint64_t>{0, 0};
}

Status check_embedded_images(std::string_view text) {
  for (std::size_t at = text.find("data:"); at != std::string_view::npos; at = text.find("data:", at + 5)) {
    const std::size_t comma = text.find(',', at);
    if (comma == std::string_view::npos) break;
    const std::string_view header = text.substr(at + 5, comma - at - 5);
    if (header.size() > 256 || header.find(";base64") == std::string_view::npos || header.find("svg") != std::string_view::npos)
      continue;
    std::size_t end = text.find_first_of("\"')<", comma + 1);
    if (end == std::string_view::npos) end = text.size();
    const auto [w, h] = embedded_image_size(text.substr(comma + 1, end - comma - 1));
    if (w * h > kMaxPixels)
      return fail(fmt::format("An embedded image of {}x{} pixels is above the limit of {} pixels", w, h, kMaxPixels));
  }
  return {};
}

// 8-bit RGBA rows as PNG into `out`, with libpng's default compression and filter choice, as cairo
// writes. libpng reports its errors by a long jump back into this function, so `out` belongs to the
// caller and nothing here has a destructor to skip.
Status encode_rgba_png(const std::uint8_t* rgba, std::uint32_t width, std::uint32_t height, std::string& out) {
  struct Write {
    static void bytes(png_structp png, png_bytep data, png_size_t size) {
      static_cast<std::string*>(png_get_io_ptr(png))->append(reinterpret_cast<const char*>(data), size);
    }
    static void flush(png_structp) {}
  };
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png ? png_create_info_struct(png) : nullptr;
  if (!info) {
    png_destroy_write_struct(&png, nullptr);
    return fail("Failed to encode png data");
  }
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    return fail("Failed to encode png data");
  }
  png_set_write_fn(png, &out, &Write::bytes, &Write::flush);
  png_set_IHDR(png, info, width, height, 8, PNG_COLOR_TYPE_RGB_ALPHA, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
               PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  for (std::uint32_t y = 0; y < height; ++y) png_write_row(png, rgba + std::size_t{y} * width * 4);
  png_write_end(png, info);
  png_destroy_write_struct(&png, &info);
  return {};
}

}  // namespace

Result<RenderedPng> render_in_process(std::string_view svg_text, std::uint32_t width, std::uint32_t height,
                                      const std::function<void(std::uint32_t, std::uint32_t)>& before_drawing) {
  QM_TRY(check_entity_expansion(svg_text));
  QM_TRY(check_embedded_images(svg_text));
  std::string without_text;
  if (rename_text_elements(svg_text, without_text)) svg_text = without_text;
  // No base file: librsvg then refuses every reference to another file or to the network.
  std::unique_ptr<GInputStream, GObjectUnref> stream(
      g_memory_input_stream_new_from_data(svg_text.data(), static_cast<gssize>(svg_text.size()), nullptr));
  GError* error = nullptr;
  std::unique_ptr<RsvgHandle, GObjectUnref> handle(
      rsvg_handle_new_from_stream_sync(stream.get(), nullptr, RSVG_HANDLE_FLAGS_NONE, nullptr, &error));
  if (!handle) return fail(take_error(error, "Failed to parse the SVG document"));
  // librsvg's own default is 90; absolute units inside the drawing follow the document size's 96.
  rsvg_handle_set_dpi(handle.get(), kDpi);
  if (!rsvg_handle_set_stylesheet(handle.get(), reinterpret_cast<const guint8*>(kHideText.data()), kHideText.size(),
                                  &error))
    return fail(take_error(error, "Failed to hide the drawing's text"));

  const DrawingSize size = drawing_size(handle.get());
  if (width == 0) width = own_side(size.view_width);
  if (height == 0) height = own_side(size.view_height);
  QM_TRY(check_buffer_size(width, height));
  if (before_drawing) before_drawing(width, height);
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
    // The view box is given a viewport of its own extent, so that once scaled it covers the whole
    // buffer, whatever document size the drawing states beside it.
    const RsvgRectangle viewport{0.0, 0.0, size.view_extent_width, size.view_extent_height};
    if (!rsvg_handle_render_document(handle.get(), cr.get(), &viewport, &error))
      return fail(take_error(error, "Failed to render the SVG document"));
  }
  cairo_surface_flush(surface.get());
  surface.reset();

  unpremultiply_to_rgba(pixels.data.data(), std::size_t{width} * height);
  RenderedPng rendered{{}, width, height};
  QM_TRY(encode_rgba_png(pixels.data.data(), width, height, rendered.png));
  return rendered;
}

}  // namespace thelib::svg
