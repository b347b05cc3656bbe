#include "thelib/svg/tracer/tracer.h"

#include <algorithm>

#include "thelib/svg/tracer/cluster.h"
#include "thelib/svg/tracer/curve.h"
#include "thelib/svg/tracer/outline.h"

namespace thelib::svg::tracer {
namespace {

// Pixels at least half opaque are drawn; the rest are left out of the drawing.
constexpr std::uint8_t kOpaque = 128;

// Colour: the colour cut to its significant bits, marked drawn when opaque. Black and white:
// marked drawn when dark.
std::vector<std::uint32_t> pixel_keys(const RgbaView& image, const Options& options) {
  const std::size_t n = std::size_t{image.width} * image.height;
  std::vector<std::uint32_t> keys(n);
  const int shift = 8 - std::clamp(options.colour_precision, 1, 8);
  for (std::size_t i = 0; i < n; ++i) {
    const std::uint8_t* p = image.pixels + 4 * i;
    const bool opaque = p[3] >= kOpaque;
    if (options.colour) {
      keys[i] = opaque ? kDrawnBit | (std::uint32_t{p[0]} >> shift) << 16 | (std::uint32_t{p[1]} >> shift) << 8 |
                             (std::uint32_t{p[2]} >> shift)
                       : 0;
    } else {
      const std::uint32_t luma = (299u * p[0] + 587u * p[1] + 114u * p[2]) / 1000u;
      keys[i] = opaque && luma < 128 ? kDrawnBit : 0;
    }
  }
  return keys;
}

}  // namespace

Traced trace(const RgbaView& image, const Options& options) {
  Traced traced;
  traced.width = image.width;
  traced.height = image.height;
  traced.stacked = options.colour;
  if (image.width == 0 || image.height == 0) return traced;

  ClusterOptions cluster_options;
  cluster_options.speckle_area = static_cast<std::uint64_t>(options.filter_speckle) * options.filter_speckle;
  cluster_options.layer_difference = options.colour ? options.layer_difference : 0;
  const Clusters clusters = cluster_pixels(image, pixel_keys(image, options), cluster_options);
  std::vector<Outline> outlines = walk_outlines(clusters);

  // Black and white cuts every hole, as white is not drawn. Colour stacks the shapes instead:
  // a shape covers its holes and the clusters inside are drawn over it, so neighbouring shapes
  // leave no seams; only a hole that holds undrawn (transparent) pixels is cut.
  const bool any_undrawn =
      std::any_of(clusters.clusters.begin(), clusters.clusters.end(), [](const Cluster& c) { return !c.drawn; });
  HoleProbe probe(clusters);
  std::vector<std::vector<const Outline*>> by_cluster(clusters.clusters.size());
  for (const Outline& outline : outlines) {
    if (outline.hole() && options.colour && !(any_undrawn && probe.holds_undrawn(outline))) continue;
    auto& list = by_cluster[outline.cluster];
    if (outline.hole()) {
      list.push_back(&outline);
    } else {
      list.insert(list.begin(), &outline);
    }
  }

  // A shape enclosed by another covers less than it, so larger outer outlines are drawn first.
  std::vector<std::uint32_t> order;
  for (std::uint32_t id = 0; id < by_cluster.size(); ++id)
    if (!by_cluster[id].empty()) order.push_back(id);
  std::stable_sort(order.begin(), order.end(), [&](std::uint32_t a, std::uint32_t b) {
    return by_cluster[a].front()->area > by_cluster[b].front()->area;
  });

  const CurveOptions curve{options.corner_threshold, options.length_threshold, options.max_iterations,
                           options.splice_threshold};
  for (std::uint32_t id : order) {
    Shape shape;
    if (options.colour) {
      shape.r = clusters.clusters[id].r;
      shape.g = clusters.clusters[id].g;
      shape.b = clusters.clusters[id].b;
    }
    for (const Outline* outline : by_cluster[id]) shape.splines.push_back(fit_outline(outline->corners, curve));
    traced.shapes.push_back(std::move(shape));
  }
  return traced;
}

}  // namespace thelib::svg::tracer
