#pragma once
// From a pixel outline to a smooth closed spline, in four steps:
//   1. staircases become slopes: a step of one pixel between opposite turns is a slope drawn
//      on the pixel grid, so its corners give way to the midpoints of the edges around them;
//   2. corners: points where the outline turns by at least the corner threshold, measured over a
//      few pixels on either side, stay sharp;
//   3. subdivision: edges longer than the length threshold get a new point from the four-point
//      interpolating scheme, round after round, so that the outline bends smoothly between the
//      points it already has;
//   4. splicing: the outline is cut at corners and wherever it has turned by more than the
//      splice threshold since the last cut, and each piece becomes a cubic Bézier curve fitted
//      by least squares (split again where it strays more than a pixel), with tangents shared
//      across cuts that are not corners.
#include <vector>

#include "thelib/svg/tracer/geometry.h"
#include "thelib/svg/tracer/tracer.h"

namespace thelib::svg::tracer {

struct CurveOptions {
  double corner_threshold = 60.0;
  double length_threshold = 4.0;
  int max_iterations = 10;
  double splice_threshold = 45.0;
};

// The outline's corners in walking order (at least four, as every pixel outline has).
Spline fit_outline(const std::vector<LatticePoint>& corners, const CurveOptions& options);

}  // namespace thelib::svg::tracer
