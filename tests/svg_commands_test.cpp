// The SVG commands through the router: parameters, results, files written and left alone.
#include <filesystem>
#include <fstream>
#include <functional>

#include <gtest/gtest.h>

#include "commands/command_router.h"
#include "svg_fixture.h"
#include "test_env.h"
#include "thelib/image/image.h"
#include "thelib/svg/file_image_to_svg.h"
#include "thelib/svg/svg.h"

namespace {
namespace fs = std::filesystem;
using commands::Json;
using commands::command_router::route;
using qmtest::TempDir;

// Routes the command and answers its error text. A success answers "<ok> " followed by the dumped
// result instead, so a case that should have failed shows what it produced rather than matching by
// chance.
std::string error_of(const std::string& command, const Json& params) {
  auto r = route(command, params);
  return r.ok() ? "<ok> " + r->to_json().dump() : r.error();
}

// The view box is 20.7 by 10.2 user units, so a render at the document's own size truncates to 20
// by 10 pixels, which are the figures the tests below expect. The red square covers the left 10 by
// 10.
const std::string kSquare =
    R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 20.7 10.2"><rect width="10" height="10" fill="red"/></svg>)";

// Files in the folder other than the ones named: a temporary file left behind shows up here.
std::vector<std::string> names_in(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir)) names.push_back(entry.path().filename().string());
  // Sorting makes a comparison with a literal list independent of the order in which the directory
  // iterator yields entries.
  std::sort(names.begin(), names.end());
  return names;
}

// An image made by ImageMagick.
void make_image(const fs::path& path, const std::vector<std::string>& args) {
  // The output path goes last, after the caller's arguments, as convert reads them. A non-zero
  // exit fails the test and prints the tool's standard error. Being a fatal assertion, it returns
  // only from this helper.
  std::vector<std::string> argv{"convert"};
  argv.insert(argv.end(), args.begin(), args.end());
  argv.push_back(path.string());
  const auto run = qmtest::run(argv);
  ASSERT_EQ(run.code, 0) << run.err;
}

TEST(SvgCommands, RawRenderAnswersPngBytesHeightAndWidth) {
  auto r = route("image.svg_to_png", {{"svg", kSquare}});
  ASSERT_TRUE(r.ok()) << r.error();
  const std::string dumped = r->to_json().dump();
  // The dump must open with the content's byte array, and those first eight numbers are the
  // signature every PNG file begins with.
  EXPECT_EQ(dumped.rfind(R"({"content":{"data":[137,80,78,71,13,10,26,10,)", 0), 0u) << dumped.substr(0, 80);
  // The tail pins the rest of the result: height 10 and width 20 beside the data, an empty
  // message, no output paths and status "ok".
  EXPECT_NE(dumped.find(R"(],"height":10,"width":20},"message":"","output_paths":[],"status":"ok"})"), std::string::npos);
  std::string png;
  // Each JSON number in content.data is one byte, cast back to a char to rebuild the PNG so it can
  // be kept and decoded.
  for (const auto& byte : r->content["data"]) png.push_back(static_cast<char>(byte.get<int>()));
  qmtest::keep_artifact("command-raw.png", png);
  EXPECT_EQ(qmtest::decode_png(png).width, 20u);
}

TEST(SvgCommands, WidthAndHeightCountOnlyAsNonNegativeIntegersModulo2To32) {
  // Only a non-negative JSON integer changes the width, taken modulo 2^32: 4294967296 + 100
  // becomes 100. The float 100.0, the string "100", -5, null, true and 0 all leave the document's
  // own width of 20.
  const struct {
    Json width;
    std::uint32_t want;
  } cases[] = {
      {Json(40), 40},
      {Json(std::uint64_t{4294967296} + 100), 100},
      {Json(100.0), 20},
      {Json("100"), 20},
      {Json(-5), 20},
      {Json(nullptr), 20},
      {Json(true), 20},
      {Json(0), 20},
  };
  for (const auto& c : cases) {
    auto r = route("image.svg_to_png", {{"svg", kSquare}, {"width", c.width}});
    ASSERT_TRUE(r.ok()) << c.width.dump() << ": " << r.error();
    EXPECT_EQ(r->content["width"], c.want) << c.width.dump();
    // The height stays 10 in every case, so a width given alone does not rescale the height to
    // keep proportions.
    EXPECT_EQ(r->content["height"], 10) << c.width.dump();
  }
}

TEST(SvgCommands, RawRenderRefusesAMissingOrNonTextSvg) {
  // A missing key, null, a number and an array all give the same sentence.
  for (const Json& params : {Json::object(), Json{{"svg", nullptr}}, Json{{"svg", 5}}, Json{{"svg", Json::array()}}})
    EXPECT_EQ(error_of("image.svg_to_png", params), "Missing 'svg' parameter") << params.dump();
  // Text that is a string but not SVG gets past the parameter check and fails in the XML parser,
  // whose message is passed on.
  EXPECT_NE(error_of("image.svg_to_png", {{"svg", "not svg"}}).find("XML parse error"), std::string::npos);
}

TEST(SvgCommands, FileRenderWritesThePngAndNothingElse) {
  TempDir dir;
  const std::string in = dir.write("in.svg", kSquare).string();
  // The width 41 reaches the renderer through the file command too.
  auto r = route("file.svg_to_png", {{"input_file", in}, {"output_file", (dir / "out.png").string()}, {"width", 41}});
  ASSERT_TRUE(r.ok()) << r.error();
  // The file command answers no content and names the written file as its only output path.
  EXPECT_EQ(r->to_json(), Json::parse(R"({"content":null,"message":"","output_paths":[")" + (dir / "out.png").string() +
                                      R"("],"status":"ok"})"));
  const std::string png = qmtest::read_file(dir / "out.png");
  qmtest::keep_artifact("command-file.png", png);
  EXPECT_EQ(qmtest::decode_png(png).width, 41u);
  // Only the input and the output remain, so rendering to a file leaves nothing else beside the
  // target.
  EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{"in.svg", "out.png"}));
}

TEST(SvgCommands, FileRenderFailuresNameTheCauseAndLeaveTheTargetWhole) {
  TempDir dir;
  const std::string in = dir.write("in.svg", kSquare).string();
  const std::string bad = dir.write("bad.svg", "<svg").string();
  const std::string latin1 = dir.write("latin1.svg", "<svg>\xe9</svg>").string();
  // old.png holds "old" and is the output of most cases. Afterwards it must still hold exactly
  // that, so no failing call truncates or replaces the target.
  const std::string old = dir.write("old.png", "old").string();
  // The keys input_path and output_path count as missing for this command. A non-text input_file
  // is "Invalid" rather than missing. Operating-system and UTF-8 errors come through in their own
  // wording.
  const struct {
    Json params;
    std::string message;
  } cases[] = {
      {{{"output_file", old}}, "Missing parameter: input_file"},
      {{{"input_path", in}, {"output_file", old}}, "Missing parameter: input_file"},
      {{{"input_file", in}}, "Missing parameter: output_file"},
      {{{"input_file", in}, {"output_path", old}}, "Missing parameter: output_file"},
      {{{"input_file", 5}, {"output_file", old}}, "Invalid parameter: input_file"},
      {{{"input_file", (dir / "absent.svg").string()}, {"output_file", old}}, "No such file or directory (os error 2)"},
      {{{"input_file", latin1}, {"output_file", old}}, "stream did not contain valid UTF-8"},
      {{{"input_file", in}, {"output_file", (dir / "no/such/folder/out.png").string()}},
       "No such file or directory (os error 2)"},
  };
  for (const auto& c : cases) EXPECT_EQ(error_of("file.svg_to_png", c.params), c.message) << c.params.dump();
  // The truncated "<svg" is reported by the XML parser, so only part of the message is checked.
  EXPECT_NE(error_of("file.svg_to_png", {{"input_file", bad}, {"output_file", old}}).find("XML parse error"), std::string::npos);
  // A width of 40000 is above the side limit, and the message names the buffer size of 40000 by
  // 10.
  EXPECT_NE(error_of("file.svg_to_png", {{"input_file", in}, {"output_file", old}, {"width", 40000}}).find("40000x10"),
            std::string::npos);
  EXPECT_EQ(qmtest::read_file(old), "old");
  // Failing on a missing folder does not create any part of it.
  EXPECT_FALSE(fs::exists(dir / "no"));
  // No temporary file from any of the failed calls is left in the folder.
  EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{"bad.svg", "in.svg", "latin1.svg", "old.png"}));
}

TEST(SvgCommands, TracedSizeKeepsTheWidthNear1024) {
  const struct {
    // The table shows truncation rather than rounding. 1500x1001 gives 1023 wide, and 1x4000 gives
    // 4095999 tall rather than 4096000. The 300x200 and 1024x1024 cases keep their size, 800x1600
    // is scaled up to 1024 wide, and 1025x1 collapses to 1x1.
    std::uint32_t w, h, want_w, want_h;
  } cases[] = {
      {2000, 1000, 1024, 512}, {1500, 1001, 1023, 683}, {800, 1600, 1024, 2048}, {1024, 1024, 1024, 1024},
      {300, 200, 300, 200},    {1025, 1, 1, 1},         {3000, 1000, 1023, 341}, {1, 4000, 1024, 4095999},
  };
  for (const auto& c : cases) {
    const auto [w, h] = thelib::image::traced_size(c.w, c.h);
    EXPECT_EQ(w, c.want_w) << c.w << "x" << c.h;
    EXPECT_EQ(h, c.want_h) << c.w << "x" << c.h;
  }
}

// Each test gets a fresh temporary folder, and p() names a file inside it.
class ImageToSvg : public ::testing::Test {
 protected:
  TempDir dir;
  std::string p(std::string_view name) const { return (dir / name).string(); }

  // Traces through the router, keeps the SVG and its rendering, and answers the SVG text.
  std::string traced(const std::string& input, const std::string& output, const Json& extra = Json::object()) {
    // The extra parameters are merged into the two file parameters, so a test can add options such
    // as color_colorful.
    Json params = {{"input_file", input}, {"output_file", output}};
    params.update(extra);
    auto r = route("file.image_to_svg", params);
    EXPECT_TRUE(r.ok()) << r.error();
    // An empty text on failure makes the caller's searches fail instead of reading a file that was
    // never written.
    if (!r.ok()) return {};
    // For a trace, the content is the output path itself, and it is also the only output path.
    EXPECT_EQ(r->to_json(), Json::parse(R"({"content":")" + output + R"(","message":"","output_paths":[")" + output +
                                        R"("],"status":"ok"})"));
    const std::string text = qmtest::read_file(output);
    // The artifact name joins the input and output stems. For example, flag.PNG traced to
    // colour.svg is kept as command-flag-colour.svg.
    const std::string name = fs::path(input).stem().string() + "-" + fs::path(output).stem().string();
    qmtest::keep_artifact("command-" + name + ".svg", text);
    // The trace is rendered at its own size (0, 0). A render failure only skips the PNG artifact
    // and does not fail the test.
    if (auto png = thelib::svg::svg_to_png(text, 0, 0); png.ok()) qmtest::keep_artifact("command-" + name + ".png", png->png);
    return text;
  }
};

TEST_F(ImageToSvg, TracesInBlackAndWhiteUnlessColourIsTheJsonTrue) {
  // A 40x20 image, red on the left and blue from column 20 to 39.
  make_image(p("flag.PNG"), {"-size", "40x20", "xc:red", "-fill", "blue", "-draw", "rectangle 20,0 39,19"});
  // The colour trace keeps the blue. Its output sits two folders deep in folders that do not exist
  // yet, so the command has to create them, unlike file.svg_to_png above.
  EXPECT_NE(traced(p("flag.PNG"), p("out/deep/colour.svg"), {{"color_colorful", true}}).find("#0000ff"), std::string::npos);
  // The string "true", the number 1, false and null all give the black-and-white trace: no blue
  // and some black.
  for (const Json& value : {Json("true"), Json(1), Json(false), Json(nullptr)}) {
    const std::string text = traced(p("flag.PNG"), p("binary.svg"), {{"color_colorful", value}});
    EXPECT_EQ(text.find("#0000ff"), std::string::npos) << value.dump();
    EXPECT_NE(text.find("#000000"), std::string::npos) << value.dump();
  }
}

TEST_F(ImageToSvg, LargeImagesAreTracedAtTheReducedSize) {
  make_image(p("wide.png"), {"-size", "3000x1000", "xc:white", "-fill", "black", "-draw", "circle 1500,500 1500,100"});
  const std::string text = traced(p("wide.png"), p("wide.svg"));
  // 3000x1000 is traced at 1023x341, the size traced_size gives for it, and the SVG's width and
  // height attributes carry that size.
  EXPECT_NE(text.find(R"(width="1023" height="341")"), std::string::npos) << text.substr(0, 200);
}

TEST_F(ImageToSvg, SameExtensionIsIgnoredAndWritesNothing) {
  make_image(p("a.png"), {"-size", "8x8", "xc:black"});
  // png and PNG differ only in case and count as the same format. The call succeeds with status
  // "ignored", no output path and no file written.
  auto r = route("file.image_to_svg", {{"input_path", p("a.png")}, {"output_path", p("b.PNG")}});
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(r->to_json(), Json::parse(R"({"content":null,"message":"Source and target format are the same","output_paths":[],"status":"ignored"})"));
  EXPECT_FALSE(fs::exists(dir / "b.PNG"));
}

TEST_F(ImageToSvg, FailuresPassOnTheLoadersTextOrNameTheSize) {
  // The file's text is not an image, and it is refused by its jpg extension alone.
  dir.write("holiday.jpg", "not looked at");
  // A thin tall image would become 1024 pixels wide and about four million tall.
  make_image(p("thread.png"), {"-size", "1x4000", "xc:black"});
  const struct {
    Json params;
    std::string message;
  } cases[] = {
      {{{"output_file", p("x.svg")}}, "Missing parameter: input_file"},
      {{{"input_file", p("absent.png")}, {"output_file", p("x.svg")}}, "File does not exist: " + p("absent.png")},
      {{{"input_file", p("holiday.jpg")}, {"output_file", p("x.svg")}}, "Unsupported image format: jpg"},
      {{{"input_file", p("thread.png")}, {"output_file", p("x.svg")}},
       "Image too large: 1024 x 4095999 pixels (the limit is 268435456 pixels)"},
  };
  // The missing file is named with its full path, and the size message gives the traced size, 1024
  // x 4095999, which is about 4.19 billion pixels.
  for (const auto& c : cases) EXPECT_EQ(error_of("file.image_to_svg", c.params), c.message) << c.params.dump();
  // None of the failures leaves an x.svg behind.
  EXPECT_FALSE(fs::exists(dir / "x.svg"));
}

TEST(SvgCommands, WritersWriteThroughASymbolicLinkAtTheOutput) {
  TempDir dir;
  const std::string in_svg = dir.write("in.svg", kSquare).string();
  make_image(dir / "in.png", {"-size", "8x8", "xc:black"});
  // A 4x4 RGBA image for the third writer, which takes an image directly instead of a file.
  auto image = thelib::image::Image::make(4, 4, thelib::image::Layout::Rgba8);
  ASSERT_TRUE(image.ok()) << image.error();
  const struct {
    const char* name;
    std::function<std::string(const std::string& output)> write;  // the error text, empty on success
    const char* starts;
    const char* ext;
  } cases[] = {
      {"file.svg_to_png",
       [&](const std::string& out) {
         auto r = route("file.svg_to_png", {{"input_file", in_svg}, {"output_file", out}});
         return r.ok() ? std::string() : r.error();
       },
       "\x89PNG", ".png"},
      {"file.image_to_svg",
       [&](const std::string& out) {
         auto r = route("file.image_to_svg", {{"input_file", (dir / "in.png").string()}, {"output_file", out}});
         return r.ok() ? std::string() : r.error();
       },
       "<", ".svg"},
      {"background removal's writer",
       [&](const std::string& out) {
         auto r = thelib::image::save_image_with_png(*image, out);
         return r.ok() ? std::string() : r.error();
       },
       "\x89PNG", ".png"},
  };
  for (const auto& c : cases) {
    // Each writer gets its own folder, named after the case, so the file listings do not mix.
    const fs::path folder = dir / c.name;
    fs::create_directories(folder / "real");
    const fs::path target = folder / "real" / (std::string("target") + c.ext);
    const fs::path link = folder / (std::string("out") + c.ext);
    // The target holds "old" beforehand, so an overwrite shows in its first bytes.
    std::ofstream(target) << "old";
    // The link's target is relative and is resolved from the link's own folder.
    fs::create_symlink(fs::path("real") / target.filename(), link);
    EXPECT_EQ(c.write(link.string()), "") << c.name;
    // Writing must go through the link and not replace it with a regular file.
    EXPECT_TRUE(fs::is_symlink(link)) << c.name;
    EXPECT_EQ(qmtest::read_file(target).rfind(c.starts, 0), 0u) << c.name;
    // The real folder must hold only the target, so no temporary file is left beside it after the
    // write.
    EXPECT_EQ(names_in(folder / "real"), (std::vector<std::string>{target.filename().string()})) << c.name;
  }
}

}  // namespace
