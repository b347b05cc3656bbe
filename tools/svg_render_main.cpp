// quillmarsh-svg-render WIDTH HEIGHT: draws the SVG document read from standard input and writes
// the PNG image to standard output (exit 0), or the failure text to standard output (exit 1).
// The application starts it for every drawing, so that a drawing that crashes the SVG library or
// exhausts memory ends this process, never the application, which watches its time and memory.
#include <malloc.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <pango/pangocairo.h>

#include <charconv>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <signal.h>
#include <string>
#include <string_view>

#include "thelib/files/file_io.h"
#include "thelib/svg/svg.h"

// A drawing's text produces no pixels: the calls that draw laid-out text draw nothing in this
// program (they are exported, and so take the place of pango's own for librsvg).
extern "C" {
void pango_cairo_show_glyph_string(cairo_t*, PangoFont*, PangoGlyphString*) {}
void pango_cairo_show_glyph_item(cairo_t*, const char*, PangoGlyphItem*) {}
void pango_cairo_show_layout_line(cairo_t*, PangoLayoutLine*) {}
void pango_cairo_show_layout(cairo_t*, PangoLayout*) {}
void pango_cairo_show_error_underline(cairo_t*, double, double, double, double) {}
void pango_cairo_glyph_string_path(cairo_t*, PangoFont*, PangoGlyphString*) {}
void pango_cairo_layout_line_path(cairo_t*, PangoLayoutLine*) {}
void pango_cairo_layout_path(cairo_t*, PangoLayout*) {}
void pango_cairo_error_underline_path(cairo_t*, double, double, double, double) {}
}

#if defined(__SANITIZE_ADDRESS__)
#define QM_ADDRESS_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define QM_ADDRESS_SANITIZER 1
#endif
#endif
#ifndef QM_ADDRESS_SANITIZER
#define QM_ADDRESS_SANITIZER 0
#endif

namespace {

// The application watches what this process really uses (its resident memory) and stops it above
// its budget. The address space is capped only far above that, for a process left unwatched: the
// drawing library reserves far more than it touches (every named filter result is a whole
// surface, most of it never written).
constexpr std::uint64_t kAddressSpaceBackstop = std::uint64_t{64} << 30;

void set_address_space_backstop() {
#if !QM_ADDRESS_SANITIZER
  // The address sanitizer's shadow memory alone is far above it: fuzz builds go without.
  const rlimit limit{kAddressSpaceBackstop, kAddressSpaceBackstop};
  ::setrlimit(RLIMIT_AS, &limit);
#endif
}

// Cairo names a failed allocation by its status; the user reads the application's sentence.
bool is_memory_failure(std::string_view text) {
  return text.find("NoMemory") != std::string_view::npos || text.find("out of memory") != std::string_view::npos;
}

bool parse_side(const char* text, std::uint32_t& side) {
  const std::string_view s(text);
  return std::from_chars(s.data(), s.data() + s.size(), side).ec == std::errc{};
}

int answer(std::string_view bytes, int code) {
  return thelib::write_all(STDOUT_FILENO, bytes).ok() ? code : 2;
}

}  // namespace

int main(int argc, char** argv) {
  std::uint32_t width = 0, height = 0;
  if (argc != 3 || !parse_side(argv[1], width) || !parse_side(argv[2], height)) {
    std::fprintf(stderr, "usage: %s WIDTH HEIGHT < drawing.svg > drawing.png\n", argv[0]);
    return 2;
  }
  // Ends with the application, wherever it is stopped.
  ::prctl(PR_SET_PDEATHSIG, SIGKILL);
  // Started from a descriptor, the process would be named by its number in process lists.
  ::prctl(PR_SET_NAME, "qm-svg-render");
  // A crash leaves no core file to write and keep.
  const rlimit no_core{0, 0};
  ::setrlimit(RLIMIT_CORE, &no_core);
  set_address_space_backstop();
  // <switch systemLanguage> is decided for English, whatever the user's locale.
  ::setenv("LANGUAGE", "en", 1);
  // Every malloc arena of a thread holds memory of its own; a few serve the filters' threads as
  // well and keep the memory about the drawing, not the number of processors.
  ::mallopt(M_ARENA_MAX, 4);

  std::string text;
  char buf[64 * 1024];
  const auto read = thelib::read_chunks(STDIN_FILENO, buf, sizeof buf, [&](std::string_view piece) -> thelib::Status {
    text.append(piece);
    return {};
  });
  if (!read.ok()) return answer(read.error(), 1);

  try {
    auto png = thelib::svg::render_in_process(text, width, height);
    if (!png.ok()) return answer(is_memory_failure(png.error()) ? thelib::svg::kNeedsTooMuchMemory : png.error(), 1);
    return answer(png->png, 0);
  } catch (const std::bad_alloc&) {
    return answer(thelib::svg::kNeedsTooMuchMemory, 1);
  }
}
