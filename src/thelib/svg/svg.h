#pragma once
// Conversions between raster images and SVG drawings: tracing a raster image into filled paths,
// and rendering an SVG document into a PNG image.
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
// hidden.
Result<RenderedPng> svg_to_png(std::string_view svg_text, std::uint32_t width, std::uint32_t height);

// Traces the image into an SVG drawing of filled cubic-Bézier paths: in colour, or as a
// black-and-white version when `colorful` is false.
Result<std::string> image_to_svg(const image::Image& image, bool colorful);

}  // namespace thelib::svg
