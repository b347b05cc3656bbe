#include "thelib/svg/tracer/cluster.h"

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <limits>
#include <numeric>
#include <queue>

namespace thelib::svg::tracer {
namespace {

constexpr int kNeverMerge = std::numeric_limits<int>::max();
constexpr std::uint32_t kNone = std::numeric_limits<std::uint32_t>::max();

// Union-find over indices, with path halving.
class DisjointSets {
 public:
  explicit DisjointSets(std::size_t n) : parent_(n) { std::iota(parent_.begin(), parent_.end(), 0u); }
  std::uint32_t find(std::uint32_t i) {
    while (parent_[i] != i) {
      parent_[i] = parent_[parent_[i]];
      i = parent_[i];
    }
    return i;
  }
  void join(std::uint32_t from, std::uint32_t into) { parent_[find(from)] = find(into); }

 private:
  std::vector<std::uint32_t> parent_;
};

struct Region {
  std::uint64_t sum[3] = {0, 0, 0};
  std::uint32_t area = 0;          // images hold at most 2^28 pixels
  std::uint32_t colour_count = 0;  // pixels whose colour counts towards the mean
  std::uint8_t mean[3] = {0, 0, 0};
  bool drawn = false;
  // The region's links to its neighbours, a list threaded through Links::next.
  std::uint32_t first_link = kNone;
  std::uint32_t last_link = kNone;

  void update_mean() {
    for (int c = 0; c < 3; ++c)
      mean[c] = colour_count ? static_cast<std::uint8_t>((sum[c] + colour_count / 2) / colour_count) : 0;
  }
};

// One entry per side of each pair of touching regions. A merged region takes over the links of
// the region it swallowed in one step; links naming a region that merged away are followed to
// its survivor when read, and links that end up inside one region are dropped then.
struct Links {
  std::vector<std::uint32_t> to;
  std::vector<std::uint32_t> next;

  void add(Region& from, std::uint32_t to_region) {
    const auto id = static_cast<std::uint32_t>(to.size());
    to.push_back(to_region);
    next.push_back(kNone);
    if (from.last_link == kNone) {
      from.first_link = id;
    } else {
      next[from.last_link] = id;
    }
    from.last_link = id;
  }
  void take_over(Region& into, Region& from) {
    if (from.first_link == kNone) return;
    if (into.last_link == kNone) {
      into.first_link = from.first_link;
    } else {
      next[into.last_link] = from.first_link;
    }
    into.last_link = from.last_link;
    from.first_link = from.last_link = kNone;
  }
};

// Regions by area, smallest first, the earlier pushed first among equals. Most regions are a
// few pixels large, so small areas have a bucket each and only large ones go through a heap.
// An entry whose area is no longer its region's own is stale; the reader skips it.
class AreaQueue {
 public:
  using Entry = std::pair<std::uint32_t, std::uint32_t>;  // area, region

  void push(std::uint32_t area, std::uint32_t id) {
    if (area < kBuckets) {
      buckets_[area].push_back(id);
    } else {
      heap_.emplace(area, id);
    }
  }
  bool pop(Entry& entry) {
    // Areas only grow, so the smallest non-empty bucket never moves backwards.
    while (lowest_ < kBuckets && next_in_bucket_ == buckets_[lowest_].size()) {
      buckets_[lowest_] = {};
      ++lowest_;
      next_in_bucket_ = 0;
    }
    if (lowest_ < kBuckets) {
      entry = {lowest_, buckets_[lowest_][next_in_bucket_++]};
      return true;
    }
    if (heap_.empty()) return false;
    entry = heap_.top();
    heap_.pop();
    return true;
  }

 private:
  static constexpr std::uint32_t kBuckets = 1024;
  std::vector<std::vector<std::uint32_t>> buckets_ = std::vector<std::vector<std::uint32_t>>(kBuckets);
  std::uint32_t lowest_ = 0;
  std::size_t next_in_bucket_ = 0;
  std::priority_queue<Entry, std::vector<Entry>, std::greater<>> heap_;
};

int colour_distance(const Region& a, const Region& b) {
  if (a.drawn != b.drawn) return kNeverMerge;
  return std::max({std::abs(int{a.mean[0]} - b.mean[0]), std::abs(int{a.mean[1]} - b.mean[1]),
                   std::abs(int{a.mean[2]} - b.mean[2])});
}

// The first clusters: 4-connected runs of equal key, numbered in raster order.
std::vector<Region> initial_regions(const RgbaView& image, const std::vector<std::uint32_t>& keys,
                                    std::vector<std::uint32_t>& labels, Links& links) {
  const std::size_t w = image.width, h = image.height;
  DisjointSets sets(w * h);
  for (std::size_t y = 0; y < h; ++y) {
    for (std::size_t x = 0; x < w; ++x) {
      const std::size_t i = y * w + x;
      if (x > 0 && keys[i] == keys[i - 1]) sets.join(static_cast<std::uint32_t>(i), static_cast<std::uint32_t>(i - 1));
      if (y > 0 && keys[i] == keys[i - w]) sets.join(static_cast<std::uint32_t>(i), static_cast<std::uint32_t>(i - w));
    }
  }
  labels.assign(w * h, kNone);
  std::uint32_t count = 0;
  for (std::size_t i = 0; i < w * h; ++i) {
    const std::uint32_t root = sets.find(static_cast<std::uint32_t>(i));
    if (labels[root] == kNone) labels[root] = count++;
    labels[i] = labels[root];
  }
  std::vector<Region> regions(count);
  for (std::size_t i = 0; i < w * h; ++i) {
    Region& region = regions[labels[i]];
    region.drawn = (keys[i] & kDrawnBit) != 0;
    ++region.area;
    ++region.colour_count;
    for (int c = 0; c < 3; ++c) region.sum[c] += image.pixels[4 * i + c];
  }
  for (auto& region : regions) region.update_mean();
  // Each pixel adds at most two pairs, each pair two links; noisy images come near that.
  links.to.reserve(4 * w * h);
  links.next.reserve(4 * w * h);

  // A run of one pair of labels along a row would add the same link again and again.
  const auto link = [&](std::uint32_t a, std::uint32_t b, std::uint64_t& last) {
    const std::uint64_t pair = (std::uint64_t{a} << 32) | b;
    if (pair == last) return;
    last = pair;
    links.add(regions[a], b);
    links.add(regions[b], a);
  };
  for (std::size_t y = 0; y < h; ++y) {
    std::uint64_t last_across = UINT64_MAX, last_down = UINT64_MAX;
    for (std::size_t x = 0; x < w; ++x) {
      const std::size_t i = y * w + x;
      if (x > 0 && labels[i] != labels[i - 1]) link(labels[i], labels[i - 1], last_across);
      if (y > 0 && labels[i] != labels[i - w]) link(labels[i], labels[i - w], last_down);
    }
  }
  return regions;
}

// The merging itself: regions, who swallowed whom, and the links between them.
class Merger {
 public:
  Merger(std::vector<Region> regions, Links links)
      : regions_(std::move(regions)), links_(std::move(links)), sets_(regions_.size()), seen_(regions_.size(), 0) {}

  std::vector<Region>& regions() { return regions_; }
  DisjointSets& sets() { return sets_; }

  // Smallest first, each region that `wants` to merge goes into its nearest neighbour in colour;
  // a grown survivor is considered again while it still wants to.
  template <class Wants>
  void run(Wants wants) {
    AreaQueue queue;
    for (std::uint32_t id = 0; id < regions_.size(); ++id)
      if (sets_.find(id) == id && wants(regions_[id], 0)) queue.push(regions_[id].area, id);
    AreaQueue::Entry entry;
    while (queue.pop(entry)) {
      const auto [area, id] = entry;
      if (sets_.find(id) != id || regions_[id].area != area) continue;
      const auto [nearest, distance] = nearest_neighbour(id);
      if (nearest == kNone || !wants(regions_[id], distance)) continue;
      merge(id, nearest);
      if (wants(regions_[nearest], 0)) queue.push(regions_[nearest].area, nearest);
    }
  }

 private:
  // The nearest neighbour in colour, the larger one on a tie. Links that now lead back into the
  // region itself, or to a neighbour already seen, are unthreaded on the way, so a region's list
  // stays about as long as its number of neighbours.
  std::pair<std::uint32_t, int> nearest_neighbour(std::uint32_t id) {
    Region& region = regions_[id];
    ++visit_;
    seen_[id] = visit_;
    std::uint32_t nearest = kNone;
    int nearest_distance = kNeverMerge;
    std::uint32_t previous = kNone;
    for (std::uint32_t l = region.first_link; l != kNone; l = links_.next[l]) {
      const std::uint32_t n = sets_.find(links_.to[l]);
      if (seen_[n] == visit_) {
        (previous == kNone ? region.first_link : links_.next[previous]) = links_.next[l];
        if (region.last_link == l) region.last_link = previous;
        continue;
      }
      seen_[n] = visit_;
      links_.to[l] = n;
      previous = l;
      const int d = colour_distance(region, regions_[n]);
      if (nearest == kNone || d < nearest_distance || (d == nearest_distance && regions_[n].area > regions_[nearest].area)) {
        nearest = n;
        nearest_distance = d;
      }
    }
    return {nearest, nearest_distance};
  }

  // The neighbour survives and keeps its mark; colours of the other mark do not count towards
  // its mean.
  void merge(std::uint32_t id, std::uint32_t into) {
    Region& region = regions_[id];
    Region& survivor = regions_[into];
    sets_.join(id, into);
    survivor.area += region.area;
    if (survivor.drawn == region.drawn) {
      survivor.colour_count += region.colour_count;
      for (int c = 0; c < 3; ++c) survivor.sum[c] += region.sum[c];
      survivor.update_mean();
    }
    links_.take_over(survivor, region);
  }

  std::vector<Region> regions_;
  Links links_;
  DisjointSets sets_;
  std::vector<std::uint32_t> seen_;  // the visit in which each region was last met
  std::uint32_t visit_ = 0;
};

}  // namespace

Clusters cluster_pixels(const RgbaView& image, const std::vector<std::uint32_t>& keys, const ClusterOptions& options) {
  Clusters out;
  out.width = image.width;
  out.height = image.height;
  Links links;
  std::vector<Region> initial = initial_regions(image, keys, out.labels, links);
  Merger merger(std::move(initial), std::move(links));
  // Speckles first, whatever their colour; then the layers, by colour difference.
  merger.run([&](const Region& r, int) { return r.area < options.speckle_area; });
  merger.run([&](const Region&, int distance) { return distance < options.layer_difference; });
  std::vector<Region>& regions = merger.regions();
  DisjointSets& sets = merger.sets();

  // Survivors are numbered densely in raster order of their first pixel.
  std::vector<std::uint32_t> final_id(regions.size(), kNone);
  for (auto& label : out.labels) {
    const std::uint32_t root = sets.find(label);
    if (final_id[root] == kNone) {
      final_id[root] = static_cast<std::uint32_t>(out.clusters.size());
      const Region& region = regions[root];
      Cluster cluster;
      cluster.area = region.area;
      cluster.r = static_cast<std::uint8_t>(region.mean[0]);
      cluster.g = static_cast<std::uint8_t>(region.mean[1]);
      cluster.b = static_cast<std::uint8_t>(region.mean[2]);
      cluster.drawn = region.drawn;
      out.clusters.push_back(cluster);
    }
    label = final_id[root];
  }
  return out;
}

}  // namespace thelib::svg::tracer
