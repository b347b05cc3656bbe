// The RGBA resampler: weights, pass order, alpha weighting and the proportional fit.
#include <algorithm>
#include <cstdint>
#include <random>
#include <vector>

#include <gtest/gtest.h>

#include "thelib/image/resample.h"

namespace {
using thelib::image::Filter;
using thelib::image::resample_rgba8;
using Bytes = std::vector<std::uint8_t>;

// One grey value per pixel, repeated in all four channels.
Bytes grey_row(const std::vector<int>& values) {
  Bytes out;
  for (int v : values) out.insert(out.end(), 4, std::uint8_t(v));
  return out;
}

// Every fourth byte, starting at red; enough since grey_row repeats each value.
std::vector<int> first_channel(const Bytes& rgba) {
  std::vector<int> out;
  for (std::size_t i = 0; i < rgba.size(); i += 4) out.push_back(rgba[i]);
  return out;
}

// A fixed seed keeps each case reproducible; each byte is the low 8 bits of one draw.
Bytes noise(std::uint32_t w, std::uint32_t h, unsigned seed) {
  std::mt19937 gen(seed);
  Bytes out(std::size_t(w) * h * 4);
  for (auto& b : out) b = std::uint8_t(gen());
  return out;
}

// Pixel (x, y) of the w-wide image becomes pixel (y, x) of an h-wide one.
Bytes transpose(const Bytes& rgba, std::uint32_t w, std::uint32_t h) {
  Bytes out(rgba.size());
  for (std::uint32_t y = 0; y < h; ++y)
    for (std::uint32_t x = 0; x < w; ++x)
      for (int c = 0; c < 4; ++c) out[(std::size_t(x) * h + y) * 4 + c] = rgba[(std::size_t(y) * w + x) * 4 + c];
  return out;
}

// Each output pixel must equal the flat colour exactly, for both filters, enlarging, shrinking,
// unequal scales and the same size, which holds when every pixel's weights sum to one.
TEST(Resample, FlatImagesStayFlatAtEverySize) {
  struct Case {
    std::uint32_t sw, sh, dw, dh;
  };
  const Case cases[] = {{1, 1, 7, 3}, {7, 3, 1, 1}, {100, 40, 33, 97}, {33, 97, 100, 40},
                        {1024, 1024, 2000, 500}, {2000, 500, 1024, 1024}, {5, 5, 5, 5}};
  for (Filter filter : {Filter::Triangle, Filter::Lanczos3}) {
    for (const Case& c : cases) {
      Bytes src(std::size_t(c.sw) * c.sh * 4);
      // Alpha 255 keeps the alpha weighting from changing the colour.
      for (std::size_t i = 0; i < src.size(); i += 4) src[i] = 17, src[i + 1] = 200, src[i + 2] = 0, src[i + 3] = 255;
      Bytes out = resample_rgba8(src, c.sw, c.sh, c.dw, c.dh, filter);
      ASSERT_EQ(out.size(), std::size_t(c.dw) * c.dh * 4);
      for (std::size_t i = 0; i < out.size(); i += 4) {
        ASSERT_EQ((std::vector<int>{out[i], out[i + 1], out[i + 2], out[i + 3]}), (std::vector<int>{17, 200, 0, 255}))
            << c.sw << "x" << c.sh << " -> " << c.dw << "x" << c.dh << " at byte " << i;
      }
    }
  }
}

TEST(Resample, TriangleWeightsFollowPixelCentres) {
  struct Case {
    std::vector<int> in;
    std::uint32_t out_width;
    std::vector<int> expected;
  };
  // For {0, 255} → 4, output centres fall at source positions −0.25, 0.25, 0.75 and 1.25, so the
  // second is 0.75·0 + 0.25·255 = 63.75 → 64. For {0, 0, 255, 255} → 2, the first centre is at 0.5
  // and the tent reaches 2 pixels: weights 0.75, 0.75 and 0.25 for the three pixels inside the row
  // give 63.75 / 1.75 ≈ 36.4 → 36, and the second likewise 382.5 / 1.75 ≈ 218.6 → 219.
  const Case cases[] = {
      // Enlarging interpolates between neighbouring centres; the outer halves repeat the edge.
      {{0, 255}, 4, {0, 64, 191, 255}},
      // Shrinking by 2 widens the tent to 2 source pixels each side of the centre.
      {{0, 0, 255, 255}, 2, {36, 219}},
      {{10, 20, 30}, 3, {10, 20, 30}},
  };
  for (const Case& c : cases) {
    Bytes out = resample_rgba8(grey_row(c.in), std::uint32_t(c.in.size()), 1, c.out_width, 1, Filter::Triangle);
    EXPECT_EQ(first_channel(out), c.expected);
    // The same along columns.
    out = resample_rgba8(grey_row(c.in), 1, std::uint32_t(c.in.size()), 1, c.out_width, Filter::Triangle);
    EXPECT_EQ(first_channel(out), c.expected);
  }
}

TEST(Resample, Lanczos3RingsAtEdgesAndIsClamped) {
  auto step = [](int lo, int hi) {
    std::vector<int> v(12, lo);
    for (int i = 6; i < 12; ++i) v[i] = hi;
    // 12 pixels stepping at pixel 6 are enlarged 4 times, so the step sits at output 24; indices
    // 18–21 and 26–29 lie in the lobes on either side of it.
    return first_channel(resample_rgba8(grey_row(v), 12, 1, 48, 1, Filter::Lanczos3));
  };
  // Between the limits the lobes show: values beyond both sides of the step.
  auto mid = step(50, 200);
  EXPECT_GT(*std::max_element(mid.begin(), mid.end()), 210);
  EXPECT_LT(*std::min_element(mid.begin(), mid.end()), 40);
  // At the limits the same lobes are clamped instead of wrapping around.
  auto full = step(0, 255);
  for (int i = 26; i < 30; ++i) EXPECT_EQ(full[i], 255) << i;
  for (int i = 18; i < 22; ++i) EXPECT_EQ(full[i], 0) << i;
}

TEST(Resample, BothAxesAreTreatedAlike) {
  struct Case {
    std::uint32_t sw, sh, dw, dh;
  };
  const Case cases[] = {{40, 30, 17, 64}, {64, 9, 200, 5}, {3, 50, 3, 20}};
  for (Filter filter : {Filter::Triangle, Filter::Lanczos3}) {
    for (const Case& c : cases) {
      Bytes src = noise(c.sw, c.sh, c.sw * 31 + c.sh);
      Bytes a = resample_rgba8(src, c.sw, c.sh, c.dw, c.dh, filter);
      // b resamples the transposed image with width and height swapped and transposes the result
      // back.
      Bytes b = transpose(resample_rgba8(transpose(src, c.sw, c.sh), c.sh, c.sw, c.dh, c.dw, filter), c.dh, c.dw);
      ASSERT_EQ(a.size(), b.size());
      // The passes may run in the other order, so the rounding of the middle image may differ.
      for (std::size_t i = 0; i < a.size(); ++i) ASSERT_LE(std::abs(int(a[i]) - int(b[i])), 2) << "byte " << i;
    }
  }
}

TEST(Resample, AlphaWeightingRoundTripsAndClearsTransparentColour) {
  // Premultiplying 200 at alpha 128 gives 200·128/255 ≈ 100.4 → 100, and undoing it gives
  // 100·255/128 ≈ 199.2 → 199, one less than before. Alpha 0 clears the colour to 0, which stays
  // 0; at alpha 1, 255 becomes 1 and comes back as 255.
  Bytes px = {200, 100, 0, 128, 50, 60, 70, 255, 90, 80, 70, 0, 255, 255, 255, 1};
  thelib::image::premultiply_alpha(px);
  EXPECT_EQ(px, (Bytes{100, 50, 0, 128, 50, 60, 70, 255, 0, 0, 0, 0, 1, 1, 1, 1}));
  thelib::image::unpremultiply_alpha(px);
  EXPECT_EQ(px, (Bytes{199, 100, 0, 128, 50, 60, 70, 255, 0, 0, 0, 0, 255, 255, 255, 1}));
  EXPECT_FALSE(thelib::image::is_opaque(px));
  EXPECT_TRUE(thelib::image::is_opaque(Bytes{1, 2, 3, 255}));
}

TEST(Resample, FitWithinKeepsProportions) {
  struct Case {
    std::uint32_t w, h, bw, bh, ew, eh;
  };
  // 1500 x 1001 into 1024 x 683: at full width the height would be 1001·1024/1500 ≈ 683.4, too
  // tall, so the height sets the scale and the width becomes 683·1500/1001 ≈ 1023.48 → 1023.
  // Smaller images are enlarged to fill the box, and 1025 x 1 into a zero-high box still gives 1 x
  // 1.
  const Case cases[] = {
      {2000, 1000, 1024, 512, 1024, 512},
      {1500, 1001, 1024, 683, 1023, 683},
      {800, 1600, 1024, 2048, 1024, 2048},
      {1025, 1, 1024, 0, 1, 1},
      {300, 200, 1024, 682, 1023, 682},
  };
  for (const Case& c : cases) {
    auto [w, h] = thelib::image::fit_within(c.w, c.h, c.bw, c.bh);
    EXPECT_EQ(w, c.ew) << c.w << "x" << c.h;
    EXPECT_EQ(h, c.eh) << c.w << "x" << c.h;
  }
}

}  // namespace
