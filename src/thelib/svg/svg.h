#pragma once
// Conversions between raster images and SVG drawings: tracing a raster image into filled paths,
// and rendering an SVG document into a PNG image.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "thelib/image/image.h"
#include "thelib/result.h"

namespace thelib::svg {

struct RenderedPng {
  std::string png;  // 8-bit RGBA, straight alpha
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

// Renders the document at width × height pixels (0 takes the drawing's own size on that side),
// stretching the view box onto them independently on each axis. The text is parsed from memory
// with no base location, so the drawing reaches no file or network resource; text elements are
// hidden. The drawing is made by the render helper program, watched in its memory and time: a
// drawing that crashes or exhausts the renderer fails with a short text instead of taking this
// process with it. At most kMaxConcurrentRenders helpers draw at once; further calls wait their
// turn, in the order they came.
Result<RenderedPng> svg_to_png(std::string_view svg_text, std::uint32_t width, std::uint32_t height);

// The file name of the render helper program, beside the running program.
inline constexpr const char* kRenderHelperName = "quillmarsh-svg-render";
// Opens the render helper beside the running program, once; every drawing starts it from that
// descriptor, so drawings go on working after an update has replaced or removed the install
// folder. Programs call it at their start; a drawing calls it when they did not.
Status open_render_helper();

// How long one drawing may take before the helper is stopped.
inline constexpr std::chrono::seconds kRenderTimeLimit{60};
// The resident memory one helper may use: a drawing that needs more is stopped.
inline constexpr std::uint64_t kRenderMemoryBudget = std::uint64_t{2} << 30;
// Helpers that draw at once, so that all of them together hold at most this many budgets.
inline constexpr unsigned kMaxConcurrentRenders = 3;

// One of the kMaxConcurrentRenders places, held while it lives; it waits until its turn comes and
// a place is free. Waiting drawings take their turns in the order they came. Every drawing holds
// one while its helper runs; tests take places themselves to hold drawings back.
class RenderPlace {
 public:
  RenderPlace();
  ~RenderPlace();
  RenderPlace(const RenderPlace&) = delete;
  RenderPlace& operator=(const RenderPlace&) = delete;
  // How many wait for a place now.
  static std::size_t waiting();
};

// The text of a drawing stopped for its memory.
inline constexpr std::string_view kNeedsTooMuchMemory =
    "SVG rendering was stopped: the drawing needs more memory than it may use";

// Smaller limits, so that tests can show a stopped drawing quickly; zero restores the default.
void set_render_time_limit_for_tests(std::chrono::milliseconds limit);
void set_render_memory_budget_for_tests(std::uint64_t bytes);

// The drawing itself, in the calling process: for the render helper only.
Result<RenderedPng> render_in_process(std::string_view svg_text, std::uint32_t width, std::uint32_t height);

// Traces the image into an SVG drawing of filled cubic-Bézier paths: in colour, or as a
// black-and-white version when `colorful` is false.
Result<std::string> image_to_svg(const image::Image& image, bool colorful);

}  // namespace thelib::svg
