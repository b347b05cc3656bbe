#pragma once
// Outlines walked along the edges between pixels. Each walk keeps its cluster on the right-hand
// side, so outer boundaries run clockwise on screen and holes anticlockwise. Where two pixels of
// the cluster touch only at a corner the walk turns towards the pixel it came along, so a walk
// never crosses between them: clusters are 4-connected and their outer boundary is one walk.
#include <cstdint>
#include <vector>

#include "thelib/svg/tracer/cluster.h"
#include "thelib/svg/tracer/geometry.h"

namespace thelib::svg::tracer {

struct Outline {
  std::uint32_t cluster = 0;
  std::vector<LatticePoint> corners;  // the pixel corners where the walk turns, in walking order
  double area = 0.0;                  // enclosed area; negative for a hole
  LatticePoint outside;               // a pixel just outside the cluster across the first edge

  bool hole() const { return area < 0.0; }
};

// Every outline of every drawn cluster, in raster order of their topmost-leftmost edge.
std::vector<Outline> walk_outlines(const Clusters& clusters);

// Whether the pixels inside a hole include one of a cluster that is not drawn.
class HoleProbe {
 public:
  explicit HoleProbe(const Clusters& clusters);
  bool holds_undrawn(const Outline& hole);

 private:
  const Clusters& c_;
  std::vector<std::uint32_t> seen_;  // the number of the probe that last reached each pixel
  std::uint32_t probe_ = 0;
};

}  // namespace thelib::svg::tracer
