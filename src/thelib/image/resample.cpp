/*
 * Resizes packed 8-bit RGBA images by separable convolution with fixed-point integer weights. It
 * also supplies alpha premultiply/unpremultiply and aspect-fit sizing helpers. axis_weights turns
 * a kernel and two sizes into, for each output position, a tap range and weights that sum exactly
 * to kOne; pass_horizontal and pass_vertical consume those tables. resample_rgba8 copies at equal
 * size, runs one pass when only one axis changes, and otherwise chains both passes through an
 * intermediate buffer in whichever order costs fewer multiply-adds. The alpha helpers share lazily
 * built 256×256 lookup tables.
 */
#include "thelib/image/resample.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <numbers>

namespace thelib::image {
namespace {

// Weights are scaled by 2^22: a pass sums 8-bit samples times weights whose magnitudes add up
// to a little over 1 (Lanczos lobes), which stays inside a 32-bit accumulator.
constexpr int kPrecisionBits = 22;
constexpr std::int32_t kOne = std::int32_t{1} << kPrecisionBits;
// Every accumulator starts at half of kOne, so the final shift in clamp8 rounds to nearest instead
// of truncating.
constexpr std::int32_t kHalf = std::int32_t{1} << (kPrecisionBits - 1);

double triangle(double x) {
  x = std::fabs(x);
  return x < 1.0 ? 1.0 - x : 0.0;
}

double sinc(double x) {
  // sin(0)/0 is undefined; the limit of sinc at 0 is 1.
  if (x == 0.0) return 1.0;
  const double px = std::numbers::pi * x;
  return std::sin(px) / px;
}

double lanczos3(double x) { return std::fabs(x) < 3.0 ? sinc(x) * sinc(x / 3.0) : 0.0; }

struct FilterInfo {
  double (*kernel)(double);
  double support;
};

// Any value other than Lanczos3 gets the triangle kernel with support 1.
FilterInfo info_of(Filter filter) {
  switch (filter) {
    case Filter::Lanczos3: return {lanczos3, 3.0};
    case Filter::Triangle: break;
  }
  return {triangle, 1.0};
}

// For each output position along one axis: the first input position it reads and its weights.
struct AxisWeights {
  // Index of the first input sample read by each output position.
  std::vector<std::uint32_t> first;
  // Number of taps actually used by each output position, from 1 up to taps.
  std::vector<std::uint32_t> count;
  std::vector<std::int32_t> weights;  // `taps` slots per output position
  // Stride between consecutive output positions in weights.
  std::size_t taps = 0;
};

AxisWeights axis_weights(std::uint32_t in_size, std::uint32_t out_size, Filter filter) {
  const FilterInfo f = info_of(filter);
  const double scale = double(in_size) / double(out_size);
  // Shrinking (scale above 1) stretches the kernel by the ratio, while enlarging keeps it at unit
  // width. Example: 100 → 50 gives scale 2, triangle support 2 and taps 2·2+1 = 5.
  const double filter_scale = std::max(scale, 1.0);
  const double support = f.support * filter_scale;

  AxisWeights axis;
  axis.taps = std::size_t(std::ceil(support)) * 2 + 1;
  axis.first.resize(out_size);
  axis.count.resize(out_size);
  axis.weights.assign(std::size_t(out_size) * axis.taps, 0);
  std::vector<double> w(axis.taps);

  for (std::uint32_t o = 0; o < out_size; ++o) {
    // Centres are in input coordinates with pixel centres at half-integers: in the 100 → 50 case
    // output 0 sits at 1.0.
    const double center = (o + 0.5) * scale;
    auto lo = std::int64_t(std::floor(center - support));
    auto hi = std::int64_t(std::ceil(center + support));
    // Keeps the window inside the image and at least one sample wide; at the edges the kernel is
    // cut off and renormalised by total below. For output 0 above, lo = -1 becomes 0 and hi = 3.
    lo = std::clamp<std::int64_t>(lo, 0, in_size - 1);
    hi = std::clamp<std::int64_t>(hi, lo + 1, in_size);
    // Caps the window at the size of w.
    hi = std::min<std::int64_t>(hi, lo + std::int64_t(axis.taps));

    double total = 0.0;
    for (std::int64_t i = lo; i < hi; ++i) {
      // The distance in input pixels is divided by filter_scale: for output 0, samples 0, 1 and 2
      // get 0.75, 0.75 and 0.25, so total is 1.75.
      w[i - lo] = f.kernel((double(i) + 0.5 - center) / filter_scale);
      total += w[i - lo];
    }
    // Drop zero weights at both ends (the triangle's edges), so identity stays one tap.
    std::int64_t n = hi - lo;
    std::int64_t skip = 0;
    while (n > 1 && w[skip] == 0.0) ++skip, --n;
    while (n > 1 && w[skip + n - 1] == 0.0) --n;
    // An all-zero window would divide by zero; its weights then stay 0, and the correction below
    // puts all of kOne on the first tap.
    if (total == 0.0) total = 1.0;

    std::int32_t* out = &axis.weights[std::size_t(o) * axis.taps];
    std::int32_t sum = 0;
    std::int64_t largest = 0;
    for (std::int64_t k = 0; k < n; ++k) {
      // Each weight is normalised before scaling: 0.75/1.75 × 2^22 rounds to 1797559, and
      // 0.25/1.75 rounds to 599186.
      out[k] = std::int32_t(std::lround(w[skip + k] / total * kOne));
      sum += out[k];
      if (std::abs(out[k]) > std::abs(out[largest])) largest = k;
    }
    // Rounding may leave the sum off by a few units; a flat area must stay exactly flat.
    out[largest] += kOne - sum;
    axis.first[o] = std::uint32_t(lo + skip);
    axis.count[o] = std::uint32_t(n);
  }
  return axis;
}

inline std::uint8_t clamp8(std::int32_t acc) {
  // The accumulator already holds kHalf, so the shift rounds: 128·kOne + kHalf gives 128. Lanczos
  // lobes can push results below 0 or above 255, hence the clamp.
  acc >>= kPrecisionBits;
  return std::uint8_t(acc < 0 ? 0 : acc > 255 ? 255 : acc);
}

// Along rows: every output pixel is a weighted sum of neighbouring pixels of the same row.
std::vector<std::uint8_t> pass_horizontal(const std::uint8_t* __restrict src, std::uint32_t in_width,
                                          std::uint32_t rows, const AxisWeights& axis,
                                          std::uint32_t out_width) {
  // The output holds rows × out_width pixels of 4 bytes; src must hold rows × in_width pixels.
  std::vector<std::uint8_t> dst(std::size_t(out_width) * rows * 4);
  for (std::uint32_t y = 0; y < rows; ++y) {
    const std::uint8_t* __restrict row = src + std::size_t(y) * in_width * 4;
    std::uint8_t* __restrict out = dst.data() + std::size_t(y) * out_width * 4;
    for (std::uint32_t x = 0; x < out_width; ++x) {
      const std::int32_t* w = &axis.weights[std::size_t(x) * axis.taps];
      const std::uint8_t* p = row + std::size_t(axis.first[x]) * 4;
      std::int32_t r = kHalf, g = kHalf, b = kHalf, a = kHalf;
      for (std::uint32_t k = 0, n = axis.count[x]; k < n; ++k, p += 4) {
        r += p[0] * w[k];
        g += p[1] * w[k];
        b += p[2] * w[k];
        a += p[3] * w[k];
      }
      out[x * 4 + 0] = clamp8(r);
      out[x * 4 + 1] = clamp8(g);
      out[x * 4 + 2] = clamp8(b);
      out[x * 4 + 3] = clamp8(a);
    }
  }
  return dst;
}

// Along columns: every output row is a weighted sum of whole input rows, which keeps the inner
// loop running over contiguous bytes.
std::vector<std::uint8_t> pass_vertical(const std::uint8_t* __restrict src, std::uint32_t width,
                                        const AxisWeights& axis, std::uint32_t out_height) {
  const std::size_t row_bytes = std::size_t(width) * 4;
  std::vector<std::uint8_t> dst(row_bytes * out_height);
  // One 32-bit accumulator per byte of an output row, reused for every row; all four channel bytes
  // are treated alike.
  std::vector<std::int32_t> acc(row_bytes);
  for (std::uint32_t y = 0; y < out_height; ++y) {
    // Reset to kHalf for each output row so clamp8 rounds.
    std::fill(acc.begin(), acc.end(), kHalf);
    const std::int32_t* w = &axis.weights[std::size_t(y) * axis.taps];
    for (std::uint32_t k = 0, n = axis.count[y]; k < n; ++k) {
      // Consecutive taps read consecutive input rows, starting at first[y].
      const std::uint8_t* __restrict row = src + (std::size_t(axis.first[y]) + k) * row_bytes;
      std::int32_t* __restrict sum = acc.data();
      const std::int32_t wk = w[k];
      for (std::size_t i = 0; i < row_bytes; ++i) sum[i] += row[i] * wk;
    }
    std::uint8_t* __restrict out = dst.data() + std::size_t(y) * row_bytes;
    const std::int32_t* __restrict sum = acc.data();
    for (std::size_t i = 0; i < row_bytes; ++i) out[i] = clamp8(sum[i]);
  }
  return dst;
}

// 256 × 256 tables indexed by alpha, then colour: exact rounding without a division per pixel.
using AlphaTable = std::array<std::uint8_t, 256 * 256>;

const AlphaTable& premultiply_table() {
  static const AlphaTable table = [] {
    AlphaTable t{};
    for (unsigned a = 0; a < 256; ++a)
      for (unsigned c = 0; c < 256; ++c) t[a * 256 + c] = std::uint8_t((c * a + 127) / 255);
    return t;
  }();
  return table;
}

const AlphaTable& unpremultiply_table() {
  static const AlphaTable table = [] {
    AlphaTable t{};
    // Alpha 0 is skipped, so its row stays zero from the value initialisation and every colour
    // maps to 0. c = 100 with a = 128 gives 25564 / 128 = 199; a colour above alpha would exceed
    // 255 and is clamped.
    for (unsigned a = 1; a < 256; ++a)
      for (unsigned c = 0; c < 256; ++c) t[a * 256 + c] = std::uint8_t(std::min(255u, (c * 255 + a / 2) / a));
    return t;
  }();
  return table;
}

void apply_alpha_table(std::span<std::uint8_t> rgba, const AlphaTable& table) {
  // Only whole 4-byte pixels are touched; trailing bytes and the alpha bytes themselves keep their
  // values.
  for (std::size_t i = 0; i + 3 < rgba.size(); i += 4) {
    const std::uint8_t* t = &table[std::size_t(rgba[i + 3]) * 256];
    rgba[i] = t[rgba[i]];
    rgba[i + 1] = t[rgba[i + 1]];
    rgba[i + 2] = t[rgba[i + 2]];
  }
}

}  // namespace

std::vector<std::uint8_t> resample_rgba8(std::span<const std::uint8_t> src, std::uint32_t src_width,
                                         std::uint32_t src_height, std::uint32_t dst_width,
                                         std::uint32_t dst_height, Filter filter) {
  const bool same_width = src_width == dst_width;
  const bool same_height = src_height == dst_height;
  // At the same size both filters reduce to one tap of weight 1: the pass would copy.
  if (same_width && same_height) return {src.begin(), src.end()};
  // Only the height changes, so one vertical pass over the source rows is enough.
  if (same_width) return pass_vertical(src.data(), src_width, axis_weights(src_height, dst_height, filter), dst_height);
  if (same_height)
    return pass_horizontal(src.data(), src_width, src_height, axis_weights(src_width, dst_width, filter), dst_width);

  const AxisWeights across = axis_weights(src_width, dst_width, filter);
  const AxisWeights down = axis_weights(src_height, dst_height, filter);
  // Either order gives a valid result; take the one with fewer multiply-adds.
  auto taps = [](const AxisWeights& a) {
    double sum = 0;
    for (auto n : a.count) sum += n;
    return sum;
  };
  // The first pass runs over every source row or column; the second runs over the intermediate's
  // other axis at its new length. Each taps() sum is the number of multiply-adds per line of
  // pixels.
  const double across_first = double(src_height) * taps(across) + double(dst_width) * taps(down);
  const double down_first = double(src_width) * taps(down) + double(dst_height) * taps(across);
  if (across_first <= down_first) {
    auto mid = pass_horizontal(src.data(), src_width, src_height, across, dst_width);
    return pass_vertical(mid.data(), dst_width, down, dst_height);
  }
  auto mid = pass_vertical(src.data(), src_width, down, dst_height);
  // The intermediate is src_width × dst_height, so the horizontal pass reads src_width pixels per
  // row.
  return pass_horizontal(mid.data(), src_width, dst_height, across, dst_width);
}

void premultiply_alpha(std::span<std::uint8_t> rgba) { apply_alpha_table(rgba, premultiply_table()); }

void unpremultiply_alpha(std::span<std::uint8_t> rgba) { apply_alpha_table(rgba, unpremultiply_table()); }

bool is_opaque(std::span<const std::uint8_t> rgba) {
  for (std::size_t i = 3; i < rgba.size(); i += 4)
    if (rgba[i] != 255) return false;
  return true;
}

std::pair<std::uint32_t, std::uint32_t> fit_within(std::uint32_t width, std::uint32_t height,
                                                   std::uint32_t bounds_width,
                                                   std::uint32_t bounds_height) {
  // A zero side would divide by zero, so the size is returned unchanged.
  if (width == 0 || height == 0) return {width, height};
  const double r = std::min(double(bounds_width) / width, double(bounds_height) / height);
  auto side = [r](std::uint32_t s) {
    // Example: 4000 × 3000 within 1000 × 1000 gives r = 0.25 and 1000 × 750; a side that rounds to
    // 0 becomes 1.
    return std::uint32_t(std::max(1.0, std::round(double(s) * r)));
  };
  return {side(width), side(height)};
}

}  // namespace thelib::image
