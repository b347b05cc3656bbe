/*
 * Turns traced shapes into SVG text: one path per shape, with each spline as a closed subpath of
 * cubic Bézier commands, filled with the shape's colour in hex, and coordinates printed compactly.
 */
#include "thelib/svg/tracer/svg_writer.h"

#include <cmath>

#include <fmt/format.h>

namespace thelib::svg::tracer {
namespace {

void append_number(std::string& out, double value, int precision) {
  const double scale = std::pow(10.0, precision);
  double rounded = std::round(value * scale) / scale;
  // Example: -0.004 at precision 2 rounds to -0.0, which compares equal to 0.0 and is replaced by
  // +0.0.
  if (rounded == 0.0) rounded = 0.0;  // no "-0"
  std::string text = fmt::format("{:.{}f}", rounded, precision);
  // Zeros are stripped only after a decimal point: at precision 0 the text "10" has none, and
  // stripping would turn it into "1". At precision 3, 2.5 prints as "2.500" and ends as "2.5", and
  // 3.0 ends as "3".
  if (text.find('.') != std::string::npos) {
    while (text.back() == '0') text.pop_back();
    if (text.back() == '.') text.pop_back();
  }
  out += text;
}

void append_point(std::string& out, Point p, int precision) {
  append_number(out, p.x, precision);
  out += ' ';
  append_number(out, p.y, precision);
}

}  // namespace

std::string write_svg(const Traced& traced, int precision) {
  // Width, height and viewBox carry the same numbers, so one user unit is one pixel of the traced
  // image.
  std::string out = fmt::format(
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
      "<svg version=\"1.1\" xmlns=\"http://www.w3.org/2000/svg\" width=\"{0}\" height=\"{1}\" "
      "viewBox=\"0 0 {0} {1}\">\n",
      traced.width, traced.height);
  for (const Shape& shape : traced.shapes) {
    out += "<path d=\"";
    // Outer outlines and holes wind in opposite directions, so under SVG's default nonzero fill
    // rule the hole subpaths in the same path are left unfilled.
    for (const Spline& spline : shape.splines) {
      out += 'M';
      append_point(out, spline.start, precision);
      for (const Cubic& cubic : spline.cubics) {
        out += 'C';
        append_point(out, cubic.c1, precision);
        out += ' ';
        append_point(out, cubic.c2, precision);
        out += ' ';
        append_point(out, cubic.end, precision);
      }
      out += 'Z';
    }
    const std::string colour = fmt::format("#{:02x}{:02x}{:02x}", shape.r, shape.g, shape.b);
    // Where two stacked shapes meet, both edges are drawn half covered and what lies beneath
    // shows through as a hairline; a stroke of the shape's own colour closes the gap.
    if (traced.stacked) {
      out += fmt::format("\" fill=\"{0}\" stroke=\"{0}\" stroke-width=\"1\"/>\n", colour);
    } else {
      out += fmt::format("\" fill=\"{}\"/>\n", colour);
    }
  }
  out += "</svg>\n";
  return out;
}

}  // namespace thelib::svg::tracer
