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
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include <cairo.h>
#include <fmt/format.h>
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <librsvg/rsvg.h>
#include <png.h>
#include <zlib.h>

#include "thelib/image/image.h"
#include "thelib/svg/svg.h"
#include "thelib/text/base64.h"
#include "thelib/text/strings.h"

namespace thelib::svg {
namespace {

// Cairo's image surfaces refuse a wider or taller buffer.
constexpr std::uint64_t kMaxSide = 32767;
// One limit for every whole-image buffer of the media commands.
constexpr std::uint64_t kMaxPixels = image::kMaxPixels;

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
    if (a == 255) {  // most pixels of most drawings: nothing to divide
      out[0] = static_cast<std::uint8_t>(argb >> 16);
      out[1] = static_cast<std::uint8_t>(argb >> 8);
      out[2] = static_cast<std::uint8_t>(argb);
      out[3] = 255;
      continue;
    }
    const auto straight = [a](std::uint32_t c) { return static_cast<std::uint8_t>((c * 255 + a / 2) / a); };
    out[0] = straight((argb >> 16) & 0xff);
    out[1] = straight((argb >> 8) & 0xff);
    out[2] = straight(argb & 0xff);
    out[3] = static_cast<std::uint8_t>(a);
  }
}

// A drawing's text produces no pixels. librsvg 2.54 offers no way to give it an empty font set (its
// fallback draws boxes for missing glyphs), so two things keep text from drawing. The render
// helper's stand-ins for pango's drawing calls draw no glyph, wherever the text comes from (an
// embedded drawing, an entity spelled with character references). And text elements are renamed
// here to an element the SVG library does not know, and so never draws, because a filter on a text
// element paints its region even where no glyph is drawn. A pass over the bytes finds every tag
// written with "<", also inside an entity's value.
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

// ---- The checks before drawing ---------------------------------------------------------------
// They read the document as the XML parser and the SVG library will: internal entities expanded
// through every level, character references decoded, and `data:` URLs decoded as the library
// decodes them, also inside embedded drawings.

// Internal entities are expanded wherever they are used, so one large entity used many times
// costs memory that the document's own size does not show: what all uses add up to is bounded.
constexpr std::uint64_t kMaxEntityExpansion = std::uint64_t{1} << 20;
// The parser stops entities nested deeper than this itself.
constexpr int kMaxEntityNesting = 64;
// Drawings embedded in drawings as data: URLs, each checked like the outer one.
constexpr int kMaxEmbeddedDepth = 8;
// An embedded drawing may be gzip-compressed; unpacked it is held to this.
constexpr std::size_t kMaxUnpackedDrawing = std::size_t{64} << 20;

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool starts_with_ci(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i)
    if (ascii_lower(text[i]) != prefix[i]) return false;
  return true;
}

std::string_view trim_space(std::string_view s) {
  while (!s.empty() && is_space(s.front())) s.remove_prefix(1);
  while (!s.empty() && is_space(s.back())) s.remove_suffix(1);
  return s;
}

// Just past the first `end` at or after `from`; the end of the text when there is none.
std::size_t past(std::string_view text, std::size_t from, std::string_view end) {
  const std::size_t at = text.find(end, from);
  return at == std::string_view::npos ? text.size() : at + end.size();
}

// Just past the quoted literal at `pos` (which holds the quote).
std::size_t past_quoted(std::string_view text, std::size_t pos) { return past(text, pos + 1, text.substr(pos, 1)); }

// The character reference's text between "&#" and ";": ASCII characters as themselves, every other
// one as "?" (only ASCII matters to the checks); false when it is no reference.
bool append_char_ref(std::string_view digits, std::string& out) {
  std::uint32_t value = 0;
  const bool hex = !digits.empty() && digits.front() == 'x';
  if (hex) digits.remove_prefix(1);
  if (digits.empty() || digits.size() > 8) return false;
  for (char c : digits) {
    int v = c >= '0' && c <= '9' ? c - '0' : -1;
    if (hex && v < 0) v = c >= 'a' && c <= 'f' ? c - 'a' + 10 : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
    if (v < 0) return false;
    value = value * (hex ? 16 : 10) + static_cast<std::uint32_t>(v);
  }
  out.push_back(value < 0x80 ? static_cast<char>(value) : '?');
  return true;
}

char predefined_entity(std::string_view name) {
  if (name == "lt") return '<';
  if (name == "gt") return '>';
  if (name == "amp") return '&';
  if (name == "apos") return '\'';
  if (name == "quot") return '"';
  return 0;
}

// The general entities of the internal subset, by name, with their replacement text: the literal
// with its character references decoded (a reference such as "&#38;a;" so becomes a use of `a`).
class Entities {
 public:
  void declare(std::string_view name, std::string_view literal) {
    if (by_name_.count(std::string(name))) return;  // the first declaration of a name counts
    Entity entity;
    for (std::size_t i = 0; i < literal.size(); ++i) {
      const std::size_t semicolon = literal.substr(i, 2) == "&#" ? literal.find(';', i) : std::string_view::npos;
      if (semicolon != std::string_view::npos && append_char_ref(literal.substr(i + 2, semicolon - i - 2), entity.text)) {
        i = semicolon;
      } else {
        entity.text.push_back(literal[i]);
      }
    }
    by_name_.emplace(name, std::move(entity));
  }
  bool empty() const { return by_name_.empty(); }
  const std::string* text(std::string_view name) const {
    const auto found = by_name_.find(std::string(name));
    return found == by_name_.end() ? nullptr : &found->second.text;
  }
  // The bytes a use of the entity becomes, through every level; a loop, or nesting deeper than the
  // parser follows, counts as above the limit.
  std::uint64_t expanded_size(std::string_view name, int nesting = 0) {
    const auto found = by_name_.find(std::string(name));
    if (found == by_name_.end()) return name.size() + 2;
    Entity& entity = found->second;
    if (entity.state == Entity::kKnown) return entity.size;
    if (entity.state == Entity::kBusy || nesting > kMaxEntityNesting) return kMaxEntityExpansion + 1;
    entity.state = Entity::kBusy;
    std::uint64_t size = 0;
    const std::string_view text = entity.text;
    for (std::size_t i = 0; i < text.size() && size <= kMaxEntityExpansion; ++i) {
      const std::size_t semicolon = text[i] == '&' ? text.find(';', i) : std::string_view::npos;
      const std::string_view used = semicolon == std::string_view::npos ? "" : text.substr(i + 1, semicolon - i - 1);
      if (used.empty() || used.front() == '#' || predefined_entity(used)) {
        ++size;
        continue;
      }
      size += expanded_size(used, nesting + 1);
      i = semicolon;
    }
    entity.size = std::min(size, kMaxEntityExpansion + 1);
    entity.state = Entity::kKnown;
    return entity.size;
  }

 private:
  struct Entity {
    std::string text;
    std::uint64_t size = 0;
    enum { kUnknown, kBusy, kKnown } state = kUnknown;
  };
  std::unordered_map<std::string, Entity> by_name_;
};

// The offset of the document type declaration, or npos: before it stand only a byte-order mark,
// the XML declaration, comments, processing instructions and white space, as XML has it (a
// "<!DOCTYPE" inside a comment declares nothing).
std::size_t find_doctype(std::string_view text) {
  std::size_t pos = text.starts_with("\xEF\xBB\xBF") ? 3 : 0;
  for (;;) {
    while (pos < text.size() && is_space(text[pos])) ++pos;
    const std::string_view rest = text.substr(pos);
    if (rest.starts_with("<?")) {
      pos = past(text, pos + 2, "?>");
    } else if (rest.starts_with("<!--")) {
      pos = past(text, pos + 4, "-->");
    } else {
      return rest.starts_with("<!DOCTYPE") ? pos : std::string_view::npos;
    }
  }
}

// Reads the document type declaration at `pos`: its internal subset's general entities into
// `entities`, the quoted literals of its attribute-list declarations (defaults, which may use
// entities) to `on_default`. Answers the offset just past the declaration.
template <class OnDefault>
std::size_t read_doctype(std::string_view text, std::size_t pos, Entities& entities, OnDefault&& on_default) {
  pos += 9;
  while (pos < text.size() && text[pos] != '[' && text[pos] != '>')
    pos = text[pos] == '"' || text[pos] == '\'' ? past_quoted(text, pos) : pos + 1;
  if (pos >= text.size() || text[pos] == '>') return std::min(pos + 1, text.size());
  ++pos;
  const auto skip_space = [&] {
    while (pos < text.size() && is_space(text[pos])) ++pos;
  };
  const auto read_name = [&] {
    const std::size_t start = pos;
    while (pos < text.size() && !is_space(text[pos]) && text[pos] != '"' && text[pos] != '\'' && text[pos] != '>') ++pos;
    return text.substr(start, pos - start);
  };
  // To just past the ">" that closes a declaration, stepping over (and reporting) quoted literals.
  const auto finish_declaration = [&](bool defaults) {
    while (pos < text.size() && text[pos] != '>') {
      if (text[pos] != '"' && text[pos] != '\'') {
        ++pos;
        continue;
      }
      const std::size_t start = pos;
      pos = past_quoted(text, pos);
      if (defaults) on_default(text.substr(start + 1, pos - start - 2));
    }
    if (pos < text.size()) ++pos;
  };
  while (pos < text.size()) {
    skip_space();
    if (pos >= text.size()) break;
    const std::string_view rest = text.substr(pos);
    if (rest.front() == ']') return past(text, pos, ">");
    if (rest.starts_with("<!--")) {
      pos = past(text, pos + 4, "-->");
    } else if (rest.starts_with("<?")) {
      pos = past(text, pos + 2, "?>");
    } else if (rest.starts_with("<!ENTITY")) {
      pos += 8;
      skip_space();
      const bool parameter = pos < text.size() && text[pos] == '%';
      if (parameter) ++pos;
      skip_space();
      const std::string_view name = read_name();
      skip_space();
      if (!parameter && pos < text.size() && (text[pos] == '"' || text[pos] == '\'')) {
        const std::size_t start = pos;
        pos = past_quoted(text, pos);
        entities.declare(name, text.substr(start + 1, pos - start - 2));
      }
      finish_declaration(false);
    } else if (rest.starts_with("<!ATTLIST")) {
      finish_declaration(true);
    } else if (rest.front() == '<') {
      finish_declaration(false);
    } else {
      ++pos;  // a parameter-entity reference (not followed by the parser) or stray text
    }
  }
  return pos;
}

// Walks the elements of a document as the parser reads them: entity references are expanded
// (and their sizes counted against the limit), character references decoded, and each attribute
// value and each run of character data between tags reaches `on_text`.
class DocumentWalker {
 public:
  DocumentWalker(Entities& entities, std::function<Status(std::string_view, bool)> on_text)
      : entities_(entities), on_text_(std::move(on_text)) {}

  // An attribute's default from the internal subset: the parser expands it once and gives it to
  // every element of its kind.
  Status attribute_default(std::string_view literal) {
    std::string value;
    QM_TRY(decode(literal, value, 0));
    return on_text_(value, true);
  }

  Status walk(std::string_view text, int nesting = 0) {
    std::size_t pos = 0;
    while (pos < text.size()) {
      const char c = text[pos];
      if (c == '&') {
        QM_TRY_ASSIGN(next, reference(text, pos, run_, nesting, false));
        pos = next;
        continue;
      }
      if (c != '<') {
        run_.push_back(c);
        ++pos;
        continue;
      }
      const std::string_view rest = text.substr(pos);
      if (rest.starts_with("<!--")) {
        pos = past(text, pos + 4, "-->");
      } else if (rest.starts_with("<![CDATA[")) {
        const std::size_t end = std::min(text.find("]]>", pos + 9), text.size());
        run_.append(text.substr(pos + 9, end - pos - 9));
        pos = std::min(end + 3, text.size());
      } else if (rest.starts_with("<?")) {
        pos = past(text, pos + 2, "?>");
      } else {
        QM_TRY(flush());
        if (rest.starts_with("</") || rest.starts_with("<!")) {
          pos = past(text, pos, ">");
        } else {
          QM_TRY_ASSIGN(next, start_tag(text, pos + 1, nesting));
          pos = next;
        }
      }
    }
    if (nesting == 0) QM_TRY(flush());
    return {};
  }

 private:
  Status flush() {
    if (run_.empty()) return {};
    const std::string run = std::move(run_);
    run_.clear();
    return on_text_(run, false);
  }

  // The attributes of the start tag whose name begins at `pos`; answers the offset past the tag.
  Result<std::size_t> start_tag(std::string_view text, std::size_t pos, int nesting) {
    while (pos < text.size() && !is_space(text[pos]) && text[pos] != '>' && text[pos] != '/') ++pos;
    while (pos < text.size() && text[pos] != '>') {
      if (text[pos] != '"' && text[pos] != '\'') {
        ++pos;
        continue;
      }
      const std::size_t start = pos;
      pos = past_quoted(text, pos);
      std::string value;
      QM_TRY(decode(text.substr(start + 1, pos - start - 2), value, nesting));
      QM_TRY(on_text_(value, true));
    }
    return std::min(pos + 1, text.size());
  }

  // An attribute value as the parser gives it: references expanded, white space as blanks.
  Status decode(std::string_view raw, std::string& out, int nesting) {
    for (std::size_t pos = 0; pos < raw.size();) {
      if (raw[pos] == '&') {
        QM_TRY_ASSIGN(next, reference(raw, pos, out, nesting, true));
        pos = next;
      } else {
        out.push_back(is_space(raw[pos]) ? ' ' : raw[pos]);
        ++pos;
      }
    }
    return {};
  }

  // The reference at `pos` ("&"): its characters into `out`, or for an entity used in content its
  // elements walked. Answers the offset past it.
  Result<std::size_t> reference(std::string_view text, std::size_t pos, std::string& out, int nesting,
                                bool in_attribute) {
    const std::size_t semicolon = text.find(';', pos + 1);
    if (semicolon == std::string_view::npos) {
      out.push_back('&');
      return pos + 1;
    }
    const std::string_view name = text.substr(pos + 1, semicolon - pos - 1);
    if (name.starts_with('#')) {
      if (!append_char_ref(name.substr(1), out)) out.append(text.substr(pos, semicolon + 1 - pos));
    } else if (const char c = predefined_entity(name)) {
      out.push_back(c);
    } else if (const std::string* replacement = entities_.text(name)) {
      // Uses inside a replacement text are part of its size, counted where it is used.
      if (nesting == 0) {
        expanded_ += entities_.expanded_size(name);
        if (expanded_ > kMaxEntityExpansion)
          return fail(fmt::format("The document's entities expand to more than {} bytes", kMaxEntityExpansion));
      }
      if (nesting < kMaxEntityNesting) {
        if (in_attribute) {
          QM_TRY(decode(*replacement, out, nesting + 1));
        } else {
          QM_TRY(walk(*replacement, nesting + 1));
        }
      }
    }
    return semicolon + 1;
  }

  Entities& entities_;
  std::function<Status(std::string_view, bool)> on_text_;
  std::string run_;
  std::uint64_t expanded_ = 0;
};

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

// The declared size of image data; {0, 0} when the loaders do not read it.
std::pair<std::uint64_t, std::uint64_t> embedded_image_size(std::string_view bytes) {
  EmbeddedImageSize probe;
  constexpr std::size_t kChunk = 4096;
  for (std::size_t at = 0; at < bytes.size(); at += kChunk) {
    const std::string_view chunk = bytes.substr(at, kChunk);
    if (!probe.feed(reinterpret_cast<const std::uint8_t*>(chunk.data()), chunk.size())) break;
  }
  probe.finish();
  return probe.known ? std::pair{probe.width, probe.height} : std::pair<std::uint64_t, std::uint64_t>{0, 0};
}

struct DataUrl {
  bool svg = false;  // the media type is image/svg+xml: the SVG library draws it as a drawing
  std::string bytes;
};

// A data: URL decoded as the SVG library decodes it: tabs and line breaks dropped, the fragment
// cut off, the data percent-decoded and then, for ";base64", decoded from base64.
std::optional<DataUrl> decode_data_url(std::string_view text) {
  std::string url;
  for (char c : trim_space(text))
    if (c != '\t' && c != '\n' && c != '\r') url.push_back(c);
  if (!starts_with_ci(url, "data:")) return std::nullopt;
  url.resize(std::min(url.size(), url.find('#')));
  const std::size_t comma = url.find(',', 5);
  if (comma == std::string::npos) return std::nullopt;
  std::string_view media = trim_space(std::string_view(url).substr(5, comma - 5));
  bool base64 = false;
  if (media.size() >= 6 && starts_with_ci(media.substr(media.size() - 6), "base64")) {
    const std::string_view before = trim_space(media.substr(0, media.size() - 6));
    if (before.ends_with(';')) {
      base64 = true;
      media = before.substr(0, before.size() - 1);
    }
  }
  std::string data = percent_decode(std::string_view(url).substr(comma + 1));
  DataUrl decoded;
  std::string type(trim_space(media.substr(0, media.find(';'))));
  for (char& c : type) c = ascii_lower(c);
  decoded.svg = type == "image/svg+xml";
  if (!base64) {
    decoded.bytes = std::move(data);
    return decoded;
  }
  auto bytes = base64::decode_forgiving(data);
  if (!bytes) return std::nullopt;
  decoded.bytes = std::move(*bytes);
  return decoded;
}

// A gzip-compressed drawing unpacked, as the SVG library reads it; nullopt when it is not one or
// unpacks to more than the limit.
std::optional<std::string> gunzip(std::string_view bytes) {
  z_stream z{};
  if (inflateInit2(&z, 16 + MAX_WBITS) != Z_OK) return std::nullopt;
  std::string out;
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data()));
  z.avail_in = static_cast<uInt>(std::min<std::size_t>(bytes.size(), UINT32_MAX));
  int code = Z_OK;
  while (code == Z_OK && out.size() <= kMaxUnpackedDrawing) {
    const std::size_t have = out.size();
    out.resize(have + 65536);
    z.next_out = reinterpret_cast<Bytef*>(out.data() + have);
    z.avail_out = 65536;
    code = inflate(&z, Z_NO_FLUSH);
    out.resize(have + 65536 - z.avail_out);
  }
  inflateEnd(&z);
  if (code != Z_STREAM_END || out.size() > kMaxUnpackedDrawing) return std::nullopt;
  return out;
}

Status check_document(std::string_view text, int depth);

Status check_data_url(std::string_view text, int depth) {
  const auto url = decode_data_url(text);
  if (!url) return {};
  const std::string_view bytes = url->bytes;
  if (bytes.starts_with("\x1f\x8b")) {
    if (const auto unpacked = gunzip(bytes)) QM_TRY(check_document(*unpacked, depth + 1));
  } else if (url->svg || trim_space(bytes).starts_with('<')) {
    QM_TRY(check_document(bytes, depth + 1));
  }
  // The SVG library draws image/svg+xml itself, at the size of the element; anything else goes to
  // the image loaders, which read a drawing too, at its own size.
  if (url->svg) return {};
  const auto [w, h] = embedded_image_size(bytes);
  if (w * h > kMaxPixels)
    return fail(fmt::format("An embedded image of {}x{} pixels is above the limit of {} pixels", w, h, kMaxPixels));
  return {};
}

// The data: URLs of a decoded attribute value (the whole value, as an image's address) or of
// character data (in `url(…)`, as style sheets write them).
Status check_data_urls(std::string_view text, bool attribute, int depth) {
  if (attribute && starts_with_ci(trim_space(text), "data:")) return check_data_url(text, depth);
  for (std::size_t at = 0; (at = text.find('(', at)) != std::string_view::npos; ++at) {
    if (at < 3 || !starts_with_ci(text.substr(at - 3), "url(")) continue;  // CSS is case-blind
    std::size_t start = at + 1;
    while (start < text.size() && is_space(text[start])) ++start;
    const char quote = start < text.size() && (text[start] == '"' || text[start] == '\'') ? text[start] : ')';
    if (quote != ')') ++start;
    const std::size_t end = std::min(text.find(quote, start), text.size());
    QM_TRY(check_data_url(text.substr(start, end - start), depth));
  }
  return {};
}

Status check_document(std::string_view text, int depth) {
  if (depth > kMaxEmbeddedDepth)
    return fail(fmt::format("The drawing embeds drawings more than {} levels deep", kMaxEmbeddedDepth));
  Entities entities;
  std::vector<std::string_view> defaults;
  std::size_t body = 0;
  if (const std::size_t doctype = find_doctype(text); doctype != std::string_view::npos)
    body = read_doctype(text, doctype, entities, [&](std::string_view literal) { defaults.push_back(literal); });
  DocumentWalker walker(entities, [depth](std::string_view value, bool attribute) {
    return check_data_urls(value, attribute, depth);
  });
  for (std::string_view literal : defaults) QM_TRY(walker.attribute_default(literal));
  return walker.walk(text.substr(body));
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

Result<RenderedPng> render_in_process(std::string_view svg_text, std::uint32_t width, std::uint32_t height) {
  QM_TRY(check_document(svg_text, 0));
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
