#pragma once
// Colour clusters by region merging. Pixels of equal key that touch (left, right, up, down)
// start as one cluster; then, smallest first, a cluster merges into its nearest neighbour in
// colour when it is a speckle or when that neighbour's colour is near enough. Merged clusters
// take the mean colour of their pixels, so a gradient settles into bands about one layer
// difference apart.
#include <cstdint>
#include <vector>

#include "thelib/svg/tracer/tracer.h"

namespace thelib::svg::tracer {

// The key's top bit marks pixels that are drawn (opaque in colour, black in black and white);
// clusters of different marks never merge by colour, only as speckles.
inline constexpr std::uint32_t kDrawnBit = 0x80000000u;

struct ClusterOptions {
  std::uint64_t speckle_area = 16;  // smaller clusters always merge
  int layer_difference = 16;        // largest channel difference at which neighbours still merge
};

struct Cluster {
  std::uint64_t area = 0;
  std::uint8_t r = 0, g = 0, b = 0;  // mean colour of the pixels it started from with its mark
  bool drawn = false;
};

struct Clusters {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<std::uint32_t> labels;  // the cluster of every pixel, rows top to bottom
  std::vector<Cluster> clusters;
};

Clusters cluster_pixels(const RgbaView& image, const std::vector<std::uint32_t>& keys, const ClusterOptions& options);

}  // namespace thelib::svg::tracer
