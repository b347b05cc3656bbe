#pragma once
// The SVG text of a traced image: one filled path per shape, in drawing order.
#include <string>

#include "thelib/svg/tracer/tracer.h"

namespace thelib::svg::tracer {

// Coordinates carry at most `precision` decimal places, without trailing zeros.
std::string write_svg(const Traced& traced, int precision);

}  // namespace thelib::svg::tracer
