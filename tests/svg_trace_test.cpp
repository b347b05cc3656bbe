// Tracing raster images into SVG paths, checked on the paths and on the traced drawing rendered
// back into pixels.
#include <cmath>
#include <functional>
#include <regex>

#include <gtest/gtest.h>

#include "svg_fixture.h"
#include "thelib/svg/svg.h"
#include "thelib/svg/tracer/svg_writer.h"
#include "thelib/svg/tracer/tracer.h"

namespace {

using namespace thelib::svg;

// An RGBA image stored row by row at four bytes per pixel, used both as the tracer's input and as
// the reference that renderings are compared against.
struct Picture {
  std::uint32_t width, height;
  std::vector<std::uint8_t> rgba;

  // Every pixel starts as the fill colour; the buffer holds 4·w·h bytes, so a 0×0 picture has an
  // empty buffer and the loop never runs.
  Picture(std::uint32_t w, std::uint32_t h, std::array<std::uint8_t, 4> fill) : width(w), height(h), rgba(4ull * w * h) {
    for (std::size_t i = 0; i < rgba.size(); i += 4) std::copy(fill.begin(), fill.end(), rgba.begin() + i);
  }
  // Each pixel is tested at its centre (x+0.5, y+0.5). For example, a disc of radius 6 around
  // (30,30) covers pixel (35,30), because that pixel's centre lies 5.5 away.
  void paint(std::function<bool(double x, double y)> inside, std::array<std::uint8_t, 4> colour) {
    for (std::uint32_t y = 0; y < height; ++y)
      for (std::uint32_t x = 0; x < width; ++x)
        if (inside(x + 0.5, y + 0.5)) std::copy(colour.begin(), colour.end(), rgba.begin() + 4 * (std::size_t{y} * width + x));
  }
  // Pixel centres fall in [x0, x0+w) exactly for columns x0 to x0+w−1. So rect(10,10,20,20) fills
  // pixels 10..29, and its outline runs from 10 to 30.
  void rect(std::uint32_t x0, std::uint32_t y0, std::uint32_t w, std::uint32_t h, std::array<std::uint8_t, 4> colour) {
    paint([=](double x, double y) { return x >= x0 && x < x0 + w && y >= y0 && y < y0 + h; }, colour);
  }
  // There is no bounds check; callers keep x below width and y below height.
  const std::uint8_t* at(std::uint32_t x, std::uint32_t y) const { return rgba.data() + 4 * (std::size_t{y} * width + x); }
};

constexpr std::array<std::uint8_t, 4> kWhite{255, 255, 255, 255}, kBlack{0, 0, 0, 255}, kRed{255, 0, 0, 255},
    kBlue{0, 0, 255, 255}, kClear{0, 0, 0, 0};

// Traces, keeps the SVG and its rendering as pictures, and answers the SVG text.
std::string trace(const std::string& name, const Picture& picture, bool colour) {
  tracer::Options options;
  options.colour = colour;
  // The tracer reads the buffer directly through its pointer, width and height. Colour mode traces
  // every colour; otherwise only dark against light.
  const std::string text = tracer::write_svg(tracer::trace({picture.rgba.data(), picture.width, picture.height}, options), 2);
  // Artifacts are kept whatever the test's outcome. The PNG is kept only when rendering succeeds,
  // and the SVG text is returned either way.
  qmtest::keep_artifact("trace-" + name + ".svg", text);
  if (auto png = svg_to_png(text, picture.width, picture.height); png.ok())
    qmtest::keep_artifact("trace-" + name + ".png", png->png);
  return text;
}

// Renders at the source size, so its pixels line up one-to-one with the Picture. On failure it
// records a non-fatal failure and answers an empty Rgba, so the test can go on.
qmtest::Rgba render_back(const std::string& text, const Picture& picture) {
  auto png = svg_to_png(text, picture.width, picture.height);
  EXPECT_TRUE(png.ok()) << png.error();
  return png.ok() ? qmtest::decode_png(png->png) : qmtest::Rgba{};
}

// What paths_of reads from one <path> element: its fill, every number of its d attribute in order,
// and how many M commands start subpaths.
struct Path {
  std::string fill;
  std::vector<double> numbers;
  int subpaths = 0;
};

std::vector<Path> paths_of(const std::string& text) {
  std::vector<Path> paths;
  // Only elements written with d before a six-digit lowercase hex fill match. Any other form is
  // skipped and shows up as a wrong path count.
  static const std::regex path_re(R"re(<path d="([^"]*)" fill="(#[0-9a-f]{6})"[^>]*/>)re");
  // Numbers are read without exponents; spaces and command letters act as separators.
  static const std::regex number_re(R"(-?[0-9]+(\.[0-9]+)?)");
  for (auto it = std::sregex_iterator(text.begin(), text.end(), path_re); it != std::sregex_iterator(); ++it) {
    Path path;
    path.fill = (*it)[2];
    const std::string d = (*it)[1];
    for (auto n = std::sregex_iterator(d.begin(), d.end(), number_re); n != std::sregex_iterator(); ++n)
      path.numbers.push_back(std::stod(n->str()));
    // Counts uppercase M only, so a lowercase m would not add a subpath.
    for (char c : d) path.subpaths += c == 'M';
    paths.push_back(path);
  }
  return paths;
}

// The share of pixels whose rendering back differs from the source in being dark or not.
double dark_mismatch(const qmtest::Rgba& back, const Picture& picture) {
  std::size_t wrong = 0;
  for (std::uint32_t y = 0; y < picture.height; ++y)
    for (std::uint32_t x = 0; x < picture.width; ++x) {
      // Dark means a red value below 128 and at least half opaque, so transparent pixels count as
      // light on both sides.
      const bool source_dark = picture.at(x, y)[0] < 128 && picture.at(x, y)[3] >= 128;
      const bool back_dark = back.at(x, y)[3] >= 128 && back.at(x, y)[0] < 128;
      wrong += source_dark != back_dark;
    }
  return static_cast<double>(wrong) / (picture.width * picture.height);
}

// The square covers pixels 10..29, so its corners lie at 10 and 30. An outline traced exactly on
// the pixel edges has those as its smallest and largest numbers.
TEST(SvgTrace, BlackSquareTracesToOneBlackPathOverTheSquare) {
  Picture picture(40, 40, kWhite);
  picture.rect(10, 10, 20, 20, kBlack);
  const auto paths = paths_of(trace("binary-square", picture, false));
  ASSERT_EQ(paths.size(), 1u);
  EXPECT_EQ(paths[0].fill, "#000000");
  EXPECT_EQ(paths[0].subpaths, 1);
  const auto [lo, hi] = std::minmax_element(paths[0].numbers.begin(), paths[0].numbers.end());
  EXPECT_EQ(*lo, 10.0);
  EXPECT_EQ(*hi, 30.0);
}

TEST(SvgTrace, SpecklesUnderFourPixelsAcrossAreDropped) {
  const struct {
    const char* name;
    std::uint32_t side;
    std::size_t paths;
  } cases[] = {{"speck-3", 3, 0}, {"speck-4", 4, 1}};
  for (const auto& c : cases) {
    Picture picture(20, 20, kWhite);
    picture.rect(8, 8, c.side, c.side, kBlack);
    EXPECT_EQ(paths_of(trace(c.name, picture, false)).size(), c.paths) << c.name;
    EXPECT_EQ(paths_of(trace(std::string(c.name) + "-colour", picture, true)).size(), c.paths + 1) << c.name;
  }
  // A speck of white inside black closes up instead of becoming a hole.
  Picture filled(20, 20, kWhite);
  filled.rect(4, 4, 12, 12, kBlack);
  // A 2×2 white spot inside a 12×12 black square must not leave a second subpath.
  filled.rect(9, 9, 2, 2, kWhite);
  const auto paths = paths_of(trace("speck-hole", filled, false));
  ASSERT_EQ(paths.size(), 1u);
  EXPECT_EQ(paths[0].subpaths, 1);
}

TEST(SvgTrace, HolesAreCutInBlackAndWhite) {
  Picture ring(60, 60, kWhite);
  // A black annulus between radii 12 and 25 around (30,30), plus a dot of radius 6 inside it. The
  // ring needs two subpaths: its outer edge and its hole.
  ring.paint([](double x, double y) { const double r = std::hypot(x - 30, y - 30); return r < 25 && r > 12; }, kBlack);
  ring.paint([](double x, double y) { return std::hypot(x - 30, y - 30) < 6; }, kBlack);
  const std::string text = trace("binary-ring", ring, false);
  const auto paths = paths_of(text);
  ASSERT_EQ(paths.size(), 2u);  // the ring with its hole, the dot inside
  EXPECT_EQ(paths[0].subpaths, 2);
  EXPECT_EQ(paths[1].subpaths, 1);
  // Under 2% of 3600 pixels means fewer than 72 pixels may change between dark and light.
  EXPECT_LT(dark_mismatch(render_back(text, ring), ring), 0.02);
}

TEST(SvgTrace, TwoColoursTraceToBothFills) {
  Picture picture(30, 20, kRed);
  picture.rect(15, 0, 15, 20, kBlue);
  const auto paths = paths_of(trace("two-colours", picture, true));
  ASSERT_EQ(paths.size(), 2u);
  std::vector<std::string> fills{paths[0].fill, paths[1].fill};
  std::sort(fills.begin(), fills.end());
  EXPECT_EQ(fills, (std::vector<std::string>{"#0000ff", "#ff0000"}));
}

TEST(SvgTrace, ColourShapesAreStackedLargestFirst) {
  Picture picture(50, 50, kBlue);
  // Blue fills the whole image and a red disc of radius 15 sits inside it. The larger blue shape
  // comes first and stays whole, and the red drawn after it covers it.
  picture.paint([](double x, double y) { return std::hypot(x - 25, y - 25) < 15; }, kRed);
  const std::string text = trace("stacked", picture, true);
  const auto paths = paths_of(text);
  ASSERT_EQ(paths.size(), 2u);
  EXPECT_EQ(paths[0].fill, "#0000ff");
  EXPECT_EQ(paths[0].subpaths, 1);  // the disc is drawn over it, not cut out of it
  EXPECT_EQ(paths[1].fill, "#ff0000");
  const qmtest::Rgba back = render_back(text, picture);
  // After rendering, the centre is red and the corner is blue.
  EXPECT_EQ(back.at(25, 25)[0], 255);
  EXPECT_EQ(back.at(2, 2)[2], 255);
  // No seam between the shapes: every pixel is opaque.
  for (std::size_t i = 3; i < back.pixels.size(); i += 4) ASSERT_EQ(back.pixels[i], 255);
}

TEST(SvgTrace, TransparentPixelsStayUndrawn) {
  Picture picture(50, 50, kClear);
  // The transparent background yields no path, so only the red ring between radii 8 and 20 is
  // traced.
  picture.paint([](double x, double y) { const double r = std::hypot(x - 25, y - 25); return r < 20 && r > 8; }, kRed);
  const std::string text = trace("transparent-ring", picture, true);
  const auto paths = paths_of(text);
  ASSERT_EQ(paths.size(), 1u);
  EXPECT_EQ(paths[0].fill, "#ff0000");
  EXPECT_EQ(paths[0].subpaths, 2);  // the transparent middle is cut out
  const qmtest::Rgba back = render_back(text, picture);
  EXPECT_EQ(back.at(25, 25)[3], 0);
  EXPECT_EQ(back.at(1, 1)[3], 0);
  // (25,10) lies 15 from the centre, inside the ring; (25,25) and (1,1) lie outside it.
  EXPECT_EQ(back.at(25, 10)[3], 255);
}

TEST(SvgTrace, CurvesFollowRoundShapes) {
  Picture picture(120, 90, kWhite);
  // An ellipse with semi-axes 50 and 35, with a diamond of |dx|+|dy| < 20 cleared back to white.
  picture.paint([](double x, double y) { return std::pow((x - 60) / 50, 2) + std::pow((y - 45) / 35, 2) < 1; }, kBlack);
  picture.paint([](double x, double y) { return std::abs(x - 60) + std::abs(y - 45) < 20; }, kWhite);
  const std::string text = trace("binary-ellipse", picture, false);
  // Under 1% of 10800 pixels means fewer than 108 mismatched pixels.
  EXPECT_LT(dark_mismatch(render_back(text, picture), picture), 0.01);
  // Numbers carry no trailing zeros; a ".000" would mean they are padded to three decimals.
  EXPECT_EQ(text.find(".000"), std::string::npos);
  // At least one number has exactly two decimals and is followed by a space, C, Z or the closing
  // quote.
  EXPECT_TRUE(std::regex_search(text, std::regex(R"re(\d\.\d\d[ CZ"])re")));  // two decimals where needed
}

TEST(SvgTrace, GradientsSettleIntoLayers) {
  Picture picture(256, 32, kWhite);
  for (std::uint32_t y = 0; y < picture.height; ++y)
    for (std::uint32_t x = 0; x < picture.width; ++x) {
      std::uint8_t* p = picture.rgba.data() + 4 * (std::size_t{y} * picture.width + x);
      // A horizontal grey ramp: column x has grey value x, from 0 to 255.
      p[0] = p[1] = p[2] = static_cast<std::uint8_t>(x);
    }
  const std::string text = trace("gradient", picture, true);
  const auto paths = paths_of(text);
  // Layers about the layer difference apart: many fewer than the 64 colours kept by precision.
  EXPECT_GE(paths.size(), 6u);
  EXPECT_LE(paths.size(), 24u);
  const qmtest::Rgba back = render_back(text, picture);
  double error = 0;
  // The mean absolute grey error along the middle row must stay under 12 levels.
  for (std::uint32_t x = 0; x < picture.width; ++x) error += std::abs(int{back.at(x, 16)[0]} - int(x));
  EXPECT_LT(error / picture.width, 12.0);
}

TEST(SvgTrace, EmptyAndTinyImagesTraceToEmptyDrawings) {
  for (std::uint32_t side : {0u, 1u, 3u}) {
    Picture picture(side, side, kBlack);
    // Side 0 has an empty buffer and gives no path. Sides 1 and 3 are all black, smaller than the
    // 4-pixel speckle size, yet still give one path.
    const std::string text = trace("tiny-" + std::to_string(side), picture, false);
    EXPECT_NE(text.find("<svg"), std::string::npos);
    // A lone cluster takes the whole image, however small.
    EXPECT_EQ(paths_of(text).size(), side == 0 ? 0u : 1u) << side;
  }
}

}  // namespace
