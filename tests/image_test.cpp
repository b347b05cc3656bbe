// Raster files: every format's decoder on fixtures made by the checked-in script, the checks of
// load_image, bad input, and saving as PNG.
#include <unistd.h>

#include <cstring>
#include <filesystem>

#include <gtest/gtest.h>

#include "image_fixtures.h"
#include "test_env.h"
#include "thelib/files/json_file.h"
#include "thelib/image/image.h"
#include "thelib/text/json.h"

namespace fs = std::filesystem;
using qmtest::TempDir;
using thelib::image::Image;
using thelib::image::Layout;
using thelib::image::load_image;
using thelib::image::save_image_with_png;

namespace {

const fs::path& fixtures() { return qmtest::image_fixtures(); }

const nlohmann::json& manifest() {
  // The manifest is read once, on the first call, and the same object serves every later test. A
  // failed read is reported as a failure of the test that asked first and leaves an empty object.
  static const nlohmann::json m = [] {
    auto loaded = thelib::json::load_json_file(fixtures() / "manifest.json");
    EXPECT_TRUE(loaded.ok()) << loaded.error();
    return loaded.ok() ? *loaded : nlohmann::json::object();
  }();
  return m;
}

// Returns the enumerator's own spelling, so the result matches the manifest's "layout" strings and
// serves as a trace label. "?" comes back only for a value outside the listed enumerators.
const char* layout_name(Layout layout) {
  switch (layout) {
    case Layout::Grey8: return "Grey8";
    case Layout::GreyAlpha8: return "GreyAlpha8";
    case Layout::Rgb8: return "Rgb8";
    case Layout::Rgba8: return "Rgba8";
    case Layout::Grey16: return "Grey16";
    case Layout::GreyAlpha16: return "GreyAlpha16";
    case Layout::Rgb16: return "Rgb16";
    case Layout::Rgba16: return "Rgba16";
    case Layout::RgbF32: return "RgbF32";
    case Layout::RgbaF32: return "RgbaF32";
  }
  return "?";
}

// Turns file contents read as text into raw bytes, so they compare element by element with
// Image::data.
std::vector<std::uint8_t> bytes_of(const std::string& s) { return {s.begin(), s.end()}; }

// The largest difference between two 8-bit RGBA buffers of the same size.
int max_difference(const std::vector<std::uint8_t>& a, const std::vector<std::uint8_t>& b) {
  int worst = 0;
  // Only the common prefix is compared, so callers check the sizes first; for example {10, 200}
  // against {13, 190} gives 10.
  for (std::size_t i = 0; i < a.size() && i < b.size(); ++i) worst = std::max(worst, std::abs(a[i] - b[i]));
  return worst;
}

// The made buffer is replaced as a whole by data, so the caller supplies every byte of the layout,
// for example 6 bytes for one Rgb16 pixel.
Image make_image(std::uint32_t w, std::uint32_t h, Layout layout, const std::vector<std::uint8_t>& data) {
  auto image = Image::make(w, h, layout);
  EXPECT_TRUE(image.ok());
  image->data = data;
  return *image;
}

// Lays the values out as their in-memory bytes in host byte order, the way a decoded buffer holds
// them; two uint16_t values become four bytes.
template <class T>
std::vector<std::uint8_t> samples(std::initializer_list<T> values) {
  std::vector<std::uint8_t> out(values.size() * sizeof(T));
  std::memcpy(out.data(), values.begin(), out.size());
  return out;
}

}  // namespace

TEST(ImageDecoding, EveryFixtureDecodesToItsSizeLayoutAndPixels) {
  // The floor on the entry count stops a manifest that lost its entries from passing with an empty
  // loop.
  ASSERT_GE(manifest()["decode"].size(), 30u);
  for (const auto& entry : manifest()["decode"]) {
    const std::string name = entry["file"];
    SCOPED_TRACE(name);
    auto image = load_image((fixtures() / name).string());
    ASSERT_TRUE(image.ok()) << image.error();
    EXPECT_EQ(image->width, entry["width"]);
    EXPECT_EQ(image->height, entry["height"]);
    EXPECT_STREQ(layout_name(image->layout), entry["layout"].get<std::string>().c_str());
    // The buffer must be exactly one row stride per line, with nothing after the last row.
    EXPECT_EQ(image->data.size(), image->row_bytes() * image->height);
    if (entry.contains("data")) {
      EXPECT_EQ(image->data, bytes_of(qmtest::read_file(fixtures() / entry["data"].get<std::string>())));
    }
    // This check runs after conversion to 8-bit RGBA and lets each byte differ by up to the
    // entry's tolerance, unlike the exact raw-sample check above.
    if (entry.contains("rgba8")) {
      const auto want = bytes_of(qmtest::read_file(fixtures() / entry["rgba8"].get<std::string>()));
      const Image rgba = image->to_rgba8();
      ASSERT_EQ(rgba.data.size(), want.size());
      EXPECT_LE(max_difference(rgba.data, want), entry["tolerance"].get<int>());
    }
  }
}

TEST(ImageDecoding, BadInputFailsWithAShortText) {
  ASSERT_GE(manifest()["bad"].size(), 15u);
  for (const auto& entry : manifest()["bad"]) {
    const std::string name = entry["file"];
    SCOPED_TRACE(name);
    auto image = load_image((fixtures() / name).string());
    ASSERT_FALSE(image.ok());
    // rfind at position 0 matches only at the start, so the error must begin with the manifest's
    // message, and details may follow it.
    EXPECT_EQ(image.error().rfind(entry["message"].get<std::string>(), 0), 0u) << image.error();
    EXPECT_LT(image.error().size(), 200u) << image.error();
  }
}

TEST(LoadImage, ChecksThePathThenChoosesTheDecoderByTheLowerCasedExtension) {
  TempDir dir;
  const std::string png = qmtest::read_file(fixtures() / "opaque.png");
  const std::string jpeg = qmtest::read_file(fixtures() / "photo.JPEG");
  dir.write("holiday.jpg", jpeg);
  dir.write("holiday.JPEG", jpeg);
  dir.write("scan.TIF", qmtest::read_file(fixtures() / "rgba.tiff"));
  // Both noext and "dotted." give an empty extension, so their message ends right after the colon.
  dir.write("noext", png);
  dir.write("dotted.", png);
  fs::create_directories(dir / "x.png");
  dir.write("real.png", png);
  // The link is followed, so link.png loads the real PNG; the dangling link counts as missing
  // rather than as a non-file.
  fs::create_symlink(dir / "real.png", dir / "link.png");
  fs::create_symlink(dir / "gone.png", dir / "dangling.png");
  const auto p = [&](const char* name) { return (dir / name).string(); };
  struct Case {
    std::string path;
    std::string error;  // empty: loads
  } cases[] = {
      {p("holiday.jpg"), "Unsupported image format: jpg"},
      {p("scan.TIF"), "Unsupported image format: TIF"},
      {p("noext"), "Unsupported image format: "},
      {p("dotted."), "Unsupported image format: "},
      {p("x.png"), "Path is not a file: " + p("x.png")},
      {p("absent.png"), "File does not exist: " + p("absent.png")},
      {p("dangling.png"), "File does not exist: " + p("dangling.png")},
      {p("holiday.JPEG"), ""},
      {p("link.png"), ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    auto image = load_image(c.path);
    if (c.error.empty()) {
      ASSERT_TRUE(image.ok()) << image.error();
      // Both loadable fixtures are 13 pixels wide, which shows the file really was decoded.
      EXPECT_EQ(image->width, 13u);
    } else {
      ASSERT_FALSE(image.ok());
      EXPECT_EQ(image.error(), c.error);
    }
  }
}

TEST(ImageType, ConvertsEveryLayoutToEightBitRgba) {
  // 16-bit samples scale by 255/65535 and round to nearest: 385 gives 1.498, so 1; 32896 gives
  // exactly 128; an alpha of 128 gives 0. Floats clamp to 0..1 and scale by 255: 0.5 gives 127.5,
  // so 128; 0.25 gives 64; NaN gives 0.
  struct Case {
    Layout layout;
    std::vector<std::uint8_t> data;
    thelib::image::Rgba8 want;
  } cases[] = {
      {Layout::Grey8, {77}, {77, 77, 77, 255}},
      {Layout::GreyAlpha8, {77, 9}, {77, 77, 77, 9}},
      {Layout::Rgb8, {1, 2, 3}, {1, 2, 3, 255}},
      {Layout::Rgba8, {1, 2, 3, 4}, {1, 2, 3, 4}},
      {Layout::Grey16, samples<std::uint16_t>({0x8080}), {128, 128, 128, 255}},
      {Layout::GreyAlpha16, samples<std::uint16_t>({65535, 128}), {255, 255, 255, 0}},
      {Layout::Rgb16, samples<std::uint16_t>({0, 257, 65535}), {0, 1, 255, 255}},
      {Layout::Rgba16, samples<std::uint16_t>({384, 385, 32896, 65535}), {1, 1, 128, 255}},
      {Layout::RgbF32, samples<float>({-1.0f, 0.5f, 2.0f}), {0, 128, 255, 255}},
      {Layout::RgbaF32, samples<float>({0.0f, 1.0f, NAN, 0.25f}), {0, 255, 0, 64}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(layout_name(c.layout));
    const Image image = make_image(1, 1, c.layout, c.data);
    // The single-pixel reader and the whole-image conversion must agree on every layout.
    EXPECT_EQ(image.pixel_rgba8(0, 0), c.want);
    const Image rgba = image.to_rgba8();
    EXPECT_EQ(rgba.layout, Layout::Rgba8);
    EXPECT_EQ(rgba.data, std::vector<std::uint8_t>(c.want.begin(), c.want.end()));
  }
}

TEST(ImageType, RefusesSizesAboveThePixelCap) {
  // 32768 x 8192 is exactly the 268435456-pixel cap; one more row puts the count over it.
  auto big = Image::make(1u << 15, (1u << 13) + 1, Layout::Grey8);
  ASSERT_FALSE(big.ok());
  EXPECT_EQ(big.error(), "Image too large: 32768 x 8193 pixels (the limit is 268435456 pixels)");
  // The pixel count here is near 2^64, so the refusal must not depend on a product that wraps in
  // 64-bit arithmetic.
  auto wide = Image::make(UINT32_MAX, UINT32_MAX, Layout::RgbaF32);
  EXPECT_FALSE(wide.ok());
}

TEST(SaveImageWithPng, WritesBesideTheRequestedNameWithThePngExtension) {
  TempDir dir;
  const Image rgba = *load_image((fixtures() / "rgba8.png").string());
  // The extension is swapped for .png, missing parent folders are created, and nothing is written
  // under the .jpg name.
  auto written = save_image_with_png(rgba, (dir / "out/a/result.jpg").string());
  ASSERT_TRUE(written.ok()) << written.error();
  EXPECT_EQ(*written, (dir / "out/a/result.png").string());
  auto back = load_image(*written);
  ASSERT_TRUE(back.ok()) << back.error();
  EXPECT_EQ(back->data, rgba.data);
  EXPECT_FALSE(fs::exists(dir / "out/a/result.jpg"));

  // A bare name is written in the working folder.
  const fs::path cwd = fs::current_path();
  // The working folder is shared by the whole process, so it is restored right after the call,
  // before any ASSERT can return early.
  fs::current_path(dir.path());
  auto bare = save_image_with_png(rgba, "result");
  fs::current_path(cwd);
  ASSERT_TRUE(bare.ok()) << bare.error();
  // The returned path keeps the relative form it was given.
  EXPECT_EQ(*bare, "result.png");
  EXPECT_TRUE(fs::is_regular_file(dir / "result.png"));

  // Neither an empty path nor the root has a usable parent, so both fail with the same text.
  for (const char* path : {"", "/"}) {
    auto none = save_image_with_png(rgba, path);
    ASSERT_FALSE(none.ok());
    EXPECT_EQ(none.error(), "Failed to get parent dir");
  }
  // A file where a folder should be: the system's text, and the file stays.
  dir.write("blocker", "keep");
  auto blocked = save_image_with_png(rgba, (dir / "blocker/x.png").string());
  ASSERT_FALSE(blocked.ok());
  // Only the marker of a system error is checked, and the blocking file must keep its content.
  EXPECT_NE(blocked.error().find("(os error"), std::string::npos) << blocked.error();
  EXPECT_EQ(qmtest::read_file(dir / "blocker"), "keep");
}

TEST(SaveImageWithPng, KeepsEveryLayoutsSamples) {
  TempDir dir;
  // Each fixture must come back from the PNG round trip with the same layout and identical bytes.
  for (const char* name : {"rgb16.png", "grey_alpha.png", "p5_16.pnm", "p7_16.pnm", "image.farbfeld", "grey2.png"}) {
    SCOPED_TRACE(name);
    const Image image = *load_image((fixtures() / name).string());
    auto written = save_image_with_png(image, (dir / name).string());
    ASSERT_TRUE(written.ok()) << written.error();
    auto back = load_image(*written);
    ASSERT_TRUE(back.ok()) << back.error();
    EXPECT_EQ(back->layout, image.layout);
    EXPECT_EQ(back->data, image.data);
  }
  // Floats are kept as 16-bit samples.
  const Image floats = *load_image((fixtures() / "image.exr").string());
  auto written = save_image_with_png(floats, (dir / "floats.exr").string());
  ASSERT_TRUE(written.ok()) << written.error();
  auto back = load_image(*written);
  ASSERT_TRUE(back.ok()) << back.error();
  EXPECT_EQ(back->layout, Layout::Rgba16);
  // Float samples are stored as Rgba16, so the two images are compared after both go to 8 bits,
  // where they must agree exactly.
  EXPECT_EQ(back->to_rgba8().data, floats.to_rgba8().data);
}
