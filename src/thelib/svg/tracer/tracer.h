#pragma once
// A raster-to-vector tracer: pixels are grouped into clusters of similar colour, each cluster's
// outline is walked along the pixel edges, and the outlines are smoothed into closed cubic
// Bézier splines.
//
//   cluster.h     colour clusters by region merging (speckles and near colours merge away)
//   outline.h     outlines walked along pixel edges, outer boundaries and holes
//   curve.h       staircase removal, corners, subdivision and cubic fitting
//   svg_writer.h  the SVG text
#include <cstdint>
#include <string>
#include <vector>

#include "thelib/svg/tracer/geometry.h"

namespace thelib::svg::tracer {

struct Options {
  bool colour = true;             // false: a black-and-white version is traced
  int filter_speckle = 4;         // clusters smaller than this squared, in pixels, merge away
  int colour_precision = 6;       // significant bits kept per RGB channel when clustering
  int layer_difference = 16;      // neighbouring clusters closer in colour than this merge
  double corner_threshold = 60.0;  // degrees; a sharper turn stays a corner
  double length_threshold = 4.0;  // longer polygon edges are subdivided
  int max_iterations = 10;        // rounds of subdivision
  double splice_threshold = 45.0;  // degrees of turning after which a spline piece ends
  int path_precision = 2;         // decimal places written
};

// 8-bit RGBA, rows top to bottom.
struct RgbaView {
  const std::uint8_t* pixels = nullptr;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

struct Cubic {
  Point c1;
  Point c2;
  Point end;
};

// A closed spline: starts and ends at `start`.
struct Spline {
  Point start;
  std::vector<Cubic> cubics;
};

struct Shape {
  std::uint8_t r = 0, g = 0, b = 0;
  std::vector<Spline> splines;  // the outer boundary first, then the holes cut out of it
};

struct Traced {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<Shape> shapes;  // in drawing order, each painted over the ones before
  bool stacked = false;       // shapes cover the holes where later shapes lie
};

Traced trace(const RgbaView& image, const Options& options);

}  // namespace thelib::svg::tracer
