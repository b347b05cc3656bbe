/*
 * Finds the boundaries of drawn clusters by walking the lattice of pixel corners, and tests holes
 * for undrawn pixels. walk_outlines scans every horizontal edge between two different labels and
 * starts a Walker walk there, unless that edge's start bit is already set in the walker's shared
 * visited bitmap, so each outline is walked only once. HoleProbe floods a hole's interior from its
 * outside pixel and reuses one stamp array across calls.
 */
#include "thelib/svg/tracer/outline.h"

#include <limits>

namespace thelib::svg::tracer {
namespace {

// Directions: east, south, west, north (y grows downwards; turning right adds one).
constexpr int kDx[4] = {1, 0, -1, 0};
constexpr int kDy[4] = {0, 1, 0, -1};
// The pixels to the right and to the left of the unit edge leaving a corner in each direction.
constexpr int kRightX[4] = {0, -1, -1, 0};
constexpr int kRightY[4] = {0, 0, -1, -1};
constexpr int kLeftX[4] = {0, 0, -1, -1};
constexpr int kLeftY[4] = {-1, 0, 0, -1};

// The label given to pixels beyond the image; it matches no cluster and is never drawn, so the
// image border acts as a wall.
constexpr std::int64_t kOutside = -1;

class Walker {
 public:
  // Corners run from 0 to w and from 0 to h, hence (w+1)*(h+1) entries in visited_.
  explicit Walker(const Clusters& clusters)
      : c_(clusters),
        w_(static_cast<std::int64_t>(clusters.width)),
        h_(static_cast<std::int64_t>(clusters.height)),
        visited_(static_cast<std::size_t>((w_ + 1) * (h_ + 1)), 0) {}

  std::int64_t label(std::int64_t x, std::int64_t y) const {
    if (x < 0 || y < 0 || x >= w_ || y >= h_) return kOutside;
    return c_.labels[static_cast<std::size_t>(y * w_ + x)];
  }
  bool drawn(std::int64_t label) const { return label != kOutside && c_.clusters[label].drawn; }
  bool visited(std::int64_t x, std::int64_t y, int d) const { return visited_[corner(x, y)] & (1u << d); }

  Outline walk(std::int64_t x0, std::int64_t y0, int d0, std::uint32_t cluster) {
    Outline outline;
    outline.cluster = cluster;
    outline.outside = {static_cast<std::int32_t>(x0 + kLeftX[d0]), static_cast<std::int32_t>(y0 + kLeftY[d0])};
    std::int64_t x = x0, y = y0;
    int d = d0;
    const auto inside = [&](std::int64_t px, std::int64_t py) { return label(px, py) == cluster; };
    do {
      visited_[corner(x, y)] |= static_cast<std::uint8_t>(1u << d);
      x += kDx[d];
      y += kDy[d];
      int next;
      // Looks at the two pixels ahead of the new corner: turn right if the ahead-right one is
      // outside the cluster, go straight if only the ahead-left one is outside, and turn left if
      // both are inside. When only the ahead-left one is inside (a diagonal touch), the walk turns
      // right and stays with the pixel it came along.
      if (!inside(x + kRightX[d], y + kRightY[d])) {
        next = (d + 1) & 3;
      } else if (!inside(x + kLeftX[d], y + kLeftY[d])) {
        next = d;
      } else {
        next = (d + 3) & 3;
      }
      // Only turning corners are stored, so a straight run shrinks to its two ends.
      if (next != d) outline.corners.push_back({static_cast<std::int32_t>(x), static_cast<std::int32_t>(y)});
      d = next;
    } while (x != x0 || y != y0 || d != d0);

    // Shoelace area over the turning corners. Example: a lone pixel at (0,0) gives corners
    // (1,0),(1,1),(0,1),(0,0), terms 1+1+0+0, area 1; a hole is walked the other way round and
    // comes out negative.
    double twice_area = 0.0;
    const auto& p = outline.corners;
    for (std::size_t i = 0; i < p.size(); ++i) {
      const auto& a = p[i];
      const auto& b = p[(i + 1) % p.size()];
      twice_area += static_cast<double>(a.x) * b.y - static_cast<double>(b.x) * a.y;
    }
    outline.area = twice_area / 2.0;
    return outline;
  }

 private:
  std::size_t corner(std::int64_t x, std::int64_t y) const { return static_cast<std::size_t>(y * (w_ + 1) + x); }

  const Clusters& c_;
  std::int64_t w_, h_;
  std::vector<std::uint8_t> visited_;  // one bit per direction leaving each pixel corner
};

}  // namespace

std::vector<Outline> walk_outlines(const Clusters& clusters) {
  Walker walker(clusters);
  std::vector<Outline> outlines;
  const std::int64_t w = clusters.width, h = clusters.height;
  // Every walk runs along at least one horizontal edge, so these starts find them all.
  for (std::int64_t y = 0; y <= h; ++y) {
    for (std::int64_t x = 0; x < w; ++x) {
      // Rows y = 0 and y = h compare against kOutside, so edges on the image border start walks
      // too.
      const std::int64_t below = walker.label(x, y), above = walker.label(x, y - 1);
      if (below == above) continue;
      // A drawn pixel below the edge lies to the right of an eastward walk from the edge's left
      // corner, and one above lies to the right of a westward walk from its right corner. The
      // visited bit for that start corner and direction skips boundaries that have already been
      // walked.
      if (walker.drawn(below) && !walker.visited(x, y, 0))
        outlines.push_back(walker.walk(x, y, 0, static_cast<std::uint32_t>(below)));
      if (walker.drawn(above) && !walker.visited(x + 1, y, 2))
        outlines.push_back(walker.walk(x + 1, y, 2, static_cast<std::uint32_t>(above)));
    }
  }
  return outlines;
}

HoleProbe::HoleProbe(const Clusters& clusters)
    : c_(clusters), seen_(std::size_t{clusters.width} * clusters.height, 0) {}

bool HoleProbe::holds_undrawn(const Outline& hole) {
  // The pixels inside a hole of a 4-connected cluster are those 8-connected to the one across
  // its first edge without passing through the cluster.
  ++probe_;
  const std::int64_t w = c_.width, h = c_.height;
  std::vector<std::int64_t> stack{static_cast<std::int64_t>(hole.outside.y) * w + hole.outside.x};
  seen_[static_cast<std::size_t>(stack.back())] = probe_;
  while (!stack.empty()) {
    const std::int64_t i = stack.back();
    stack.pop_back();
    // The start pixel is tested as well, when it is popped.
    if (!c_.clusters[c_.labels[static_cast<std::size_t>(i)]].drawn) return true;
    const std::int64_t x = i % w, y = i / w;
    for (std::int64_t dy = -1; dy <= 1; ++dy) {
      for (std::int64_t dx = -1; dx <= 1; ++dx) {
        const std::int64_t nx = x + dx, ny = y + dy;
        if (nx < 0 || ny < 0 || nx >= w || ny >= h) continue;
        const std::size_t n = static_cast<std::size_t>(ny * w + nx);
        // Pixels of the hole's own cluster act as walls; every other label, drawn or not, is
        // crossed.
        if (seen_[n] == probe_ || c_.labels[n] == hole.cluster) continue;
        seen_[n] = probe_;
        stack.push_back(static_cast<std::int64_t>(n));
      }
    }
  }
  return false;
}

}  // namespace thelib::svg::tracer
