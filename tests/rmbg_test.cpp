// Background removal: the model wrapper with stand-in models, the process-wide model and its
// tool package, and the bilinear resize with its alpha weighting.
#include <fcntl.h>
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "commands/command_router.h"
#include "functions/tool/read.h"
#include "package_fixture.h"
#include "rmbg/image_rmbg.h"
#include "rmbg/rmbg.h"
#include "test_env.h"

namespace {
namespace fs = std::filesystem;
using thelib::image::Image;
using thelib::image::Layout;
using Level = thelib::logger::Level;
using Bytes = std::vector<std::uint8_t>;

// The stand-in models of tests/fixtures/rmbg/make_models.py, made once per version of the
// script in the build folder (a rename publishes them whole to concurrent test processes).
fs::path models_dir() {
  static const fs::path dir = [] {
    const fs::path script = fs::path(QM_SOURCE_DIR) / "tests/fixtures/rmbg/make_models.py";
    const std::string version = std::to_string(std::hash<std::string>{}(qmtest::read_file(script)));
    const fs::path out = fs::path(QM_BINARY_DIR) / "test-fixtures" / ("rmbg-models-" + version);
    if (fs::exists(out / "red.onnx")) return out;
    const fs::path work = out.string() + ".tmp-" + std::to_string(::getpid());
    auto run = qmtest::run({"/usr/bin/python3", script.string(), work.string()});
    EXPECT_EQ(run.code, 0) << run.err;
    std::error_code ec;
    fs::rename(work, out, ec);
    fs::remove_all(work, ec);
    return out;
  }();
  return dir;
}

fs::path model(const std::string& name) { return models_dir() / (name + ".onnx"); }

rmbg::Rmbg load(const std::string& name) {
  auto m = rmbg::Rmbg::create(model(name).string());
  if (!m.ok()) ADD_FAILURE() << m.error();
  return std::move(m).value();
}

// An RGB image of vertical stripes, one colour each, of equal width.
Image stripes(std::uint32_t w, std::uint32_t h, const std::vector<std::array<std::uint8_t, 3>>& colours) {
  Image img = Image::make(w, h, Layout::Rgb8).value();
  for (std::uint32_t y = 0; y < h; ++y)
    for (std::uint32_t x = 0; x < w; ++x) {
      const auto& c = colours[std::size_t(x) * colours.size() / w];
      std::copy(c.begin(), c.end(), &img.data[(std::size_t(y) * w + x) * 3]);
    }
  return img;
}

Image red_black(std::uint32_t w, std::uint32_t h) { return stripes(w, h, {{255, 0, 0}, {0, 0, 0}}); }

int alpha_at(const Image& img, std::uint32_t x, std::uint32_t y) {
  return img.data[(std::size_t(y) * img.width + x) * 4 + 3];
}

// Every alpha value in columns [from, to) of every row equals `expected`.
void expect_alpha(const Image& img, std::uint32_t from, std::uint32_t to, int expected) {
  for (std::uint32_t y = 0; y < img.height; ++y)
    for (std::uint32_t x = from; x < to; ++x)
      ASSERT_EQ(alpha_at(img, x, y), expected) << "at " << x << "," << y << " of " << img.width << "x" << img.height;
}

TEST(RmbgModel, RedPlaneBecomesAlphaAtTheInputsSize) {
  const rmbg::Rmbg m = load("red");
  struct Case {
    std::uint32_t w, h;
  };
  for (Case c : {Case{64, 48}, Case{2000, 500}, Case{300, 1500}}) {
    const Image in = red_black(c.w, c.h);
    auto out = m.remove_background(in);
    ASSERT_TRUE(out.ok()) << out.error();
    ASSERT_EQ(out->width, c.w);
    ASSERT_EQ(out->height, c.h);
    ASSERT_EQ(out->layout, Layout::Rgba8);
    ASSERT_EQ(out->data.size(), std::size_t(c.w) * c.h * 4);
    // The edge blurs over a few pixels through the two resizes; away from it the mask is exact.
    const std::uint32_t margin = c.w / 16;
    expect_alpha(*out, 0, c.w / 2 - margin, 255);
    expect_alpha(*out, c.w / 2 + margin, c.w, 0);
    for (std::size_t i = 0, p = 0; p < in.data.size(); i += 4, p += 3)
      ASSERT_TRUE(out->data[i] == in.data[p] && out->data[i + 1] == in.data[p + 1] && out->data[i + 2] == in.data[p + 2])
          << "colour changed at pixel " << i / 4;
  }
}

TEST(RmbgModel, ConstantAndNanScoresClearEveryPixel) {
  for (const char* name : {"constant", "nan"}) {
    SCOPED_TRACE(name);
    auto out = load(name).remove_background(red_black(80, 60));
    ASSERT_TRUE(out.ok()) << name << ": " << out.error();
    expect_alpha(*out, 0, 80, 0);
  }
}

TEST(RmbgModel, NanScoresAreLeftOutOfTheRange) {
  // Black gives NaN (the stand-in takes the square root of c ÷ 255 − 0.5), and it comes first
  // in the plane, where a plain min/max search would start from it and never move.
  auto out = load("sqrt").remove_background(stripes(96, 8, {{0, 0, 0}, {255, 0, 0}}));
  ASSERT_TRUE(out.ok()) << out.error();
  expect_alpha(*out, 0, 40, 0);
  expect_alpha(*out, 56, 96, 255);
}

TEST(RmbgModel, InputAlphaIsReplacedAndItsColoursKept) {
  // Left half fully transparent red, right half opaque red: the model sees the left as black.
  Image in = Image::make(64, 16, Layout::Rgba8).value();
  for (std::size_t i = 0; i < in.data.size(); i += 4) {
    const bool right = (i / 4) % 64 >= 32;
    in.data[i] = 255, in.data[i + 1] = 0, in.data[i + 2] = 0, in.data[i + 3] = right ? 255 : 0;
  }
  auto out = load("red").remove_background(in);
  ASSERT_TRUE(out.ok()) << out.error();
  expect_alpha(*out, 0, 28, 0);
  expect_alpha(*out, 36, 64, 255);
  for (std::size_t i = 0; i < out->data.size(); i += 4)
    ASSERT_EQ((Bytes{out->data[i], out->data[i + 1], out->data[i + 2]}), (Bytes{255, 0, 0})) << "pixel " << i / 4;
}

TEST(RmbgModel, AnswersThatBreakTheContractFailWithoutBeingRead) {
  struct Case {
    const char* model;
    const char* text;
  };
  const Case cases[] = {
      {"wrong_name", "output"},
      {"rank3", "the model's output has shape [1, 1024, 1024], not four dimensions"},
      {"small", "the model's output has shape [1, 1, 512, 512], too small for a 1024 × 1024 mask"},
      {"int", "not 32-bit floats"},
  };
  for (const Case& c : cases) {
    auto out = load(c.model).remove_background(red_black(32, 32));
    ASSERT_FALSE(out.ok()) << c.model;
    EXPECT_NE(out.error().find(c.text), std::string::npos) << c.model << ": " << out.error();
  }
}

TEST(RmbgModel, AFileThatIsNoModelFailsWithOnnxRuntimesText) {
  qmtest::TempDir dir;
  auto m = rmbg::Rmbg::create(dir.write("broken.onnx", "not a model").string());
  ASSERT_FALSE(m.ok());
  EXPECT_FALSE(m.error().empty());
  EXPECT_FALSE(rmbg::Rmbg::create((dir / "absent.onnx").string()).ok());
}

TEST(ResizeRgba, ZeroSizesFailInOrder) {
  Image wide = Image::make(4, 4, Layout::Rgb8).value();
  struct Case {
    std::uint32_t w, h, tw, th;
    const char* text;
  };
  const Case cases[] = {
      {0, 0, 0, 0, "Incorrect image width"},
      {4, 0, 0, 0, "Incorrect image height"},
      {4, 4, 0, 0, "Incorrect target image width"},
      {4, 4, 3, 0, "Incorrect target image height"},
  };
  for (const Case& c : cases) {
    Image img = wide;
    img.width = c.w, img.height = c.h;
    if (c.w == 0 || c.h == 0) img.data.clear();
    auto r = rmbg::resize_rgba(img, c.tw, c.th);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), c.text);
  }
}

TEST(ResizeRgba, ColoursAreWeightedByAlphaTwice) {
  struct Case {
    Bytes in;  // two RGBA pixels in a row
    std::uint32_t out_width;
    Bytes expected;
  };
  const Case cases[] = {
      // The middle of three takes half of each; the half-transparent green counts a quarter.
      {{200, 0, 0, 255, 0, 200, 0, 64}, 3, {200, 0, 0, 255, 253, 18, 0, 160, 0, 207, 0, 64}},
      // Where alpha is 0 everywhere the colour is 0, not a division by zero.
      {{9, 9, 9, 0, 90, 90, 90, 0}, 3, Bytes(12, 0)},
      // Opaque pixels are only interpolated.
      {{0, 0, 0, 255, 255, 255, 255, 255}, 4, {0, 0, 0, 255, 64, 64, 64, 255, 191, 191, 191, 255, 255, 255, 255, 255}},
  };
  for (const Case& c : cases) {
    Image img{2, 1, Layout::Rgba8, c.in};
    auto r = rmbg::resize_rgba(img, c.out_width, 1);
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ(*r, c.expected);
  }
}

// The process-wide model, and the command with the tool package "tool.model.briaai_rmbg".
class RemoveBackground : public ::testing::Test {
 protected:
  qmtest::InstalledFunctions functions;

  void SetUp() override { thelib::image_rmbg::forget_model(); }
  void TearDown() override {
    thelib::image_rmbg::forget_model();
    thelib::image_rmbg::set_lock_observer(nullptr);
  }

  // Installs the package and puts the named stand-in where it expects its model file.
  void install(const std::string& name) {
    const fs::path pkg = functions.dir() / "models" / "briaai_rmbg";
    fs::create_directories(pkg.parent_path());
    fs::copy(fs::path(QM_SOURCE_DIR) / "tests/fixtures/rmbg/briaai_rmbg", pkg,
             fs::copy_options::recursive | fs::copy_options::overwrite_existing);
    ASSERT_TRUE(functions::tool::read::load_tools().ok());
    use_model(name);
  }
  void use_model(const std::string& name) {
    fs::create_directories(model_file().parent_path());
    fs::copy_file(model(name), model_file(), fs::copy_options::overwrite_existing);
  }
  // Where the package's config.json points.
  static fs::path model_file() { return qmtest::app_data_dir() / "models" / "briaai_rmbg.onnx"; }
};

TEST_F(RemoveBackground, LoadsTheModelOnceAndPrefixesItsFailures) {
  install("red");
  qmtest::LogCapture log("info");
  for (int i = 0; i < 2; ++i) {
    auto out = thelib::image_rmbg::remove_background(red_black(40, 20), model_file().string());
    ASSERT_TRUE(out.ok()) << out.error();
    EXPECT_EQ(alpha_at(*out, 0, 0), 255);
  }
  EXPECT_EQ(log.count(Level::Info, "AI Model loaded: tool.model.briaai_rmbg"), 1);
  // Replacing the file changes nothing until the process starts again.
  use_model("rank3");
  EXPECT_TRUE(thelib::image_rmbg::remove_background(red_black(40, 20), model_file().string()).ok());

  Image empty;
  empty.layout = Layout::Rgb8;
  auto out = thelib::image_rmbg::remove_background(empty, model_file().string());
  ASSERT_FALSE(out.ok());
  EXPECT_EQ(out.error(), "Failed to remove background: Incorrect image width");
}

TEST_F(RemoveBackground, ABrokenAnswerFailsWithThePrefix) {
  install("rank3");
  auto out = thelib::image_rmbg::remove_background(red_black(40, 20), model_file().string());
  ASSERT_FALSE(out.ok());
  EXPECT_EQ(out.error().rfind("Failed to remove background: the model's output has shape [1, 1024, 1024]", 0), 0u)
      << out.error();
}

TEST_F(RemoveBackground, AModelThatDoesNotLoadIsCalledDamagedAndTriedAgainNextTime) {
  const std::string whole = qmtest::read_file(model("red"));
  // What a failed or cut-short download, or a stray file, leaves where the model belongs.
  const std::string bad_files[] = {"", "not a model", whole.substr(0, whole.size() / 2)};
  for (const std::string& bad : bad_files) {
    thelib::image_rmbg::forget_model();
    install("red");
    std::ofstream(model_file(), std::ios::binary | std::ios::trunc) << bad;
    qmtest::LogCapture log("info");
    auto first = thelib::image_rmbg::remove_background(red_black(40, 20), model_file().string());
    ASSERT_FALSE(first.ok()) << bad.size();
    EXPECT_EQ(first.error(), "The background-removal model is damaged; install it again from the Tools page");
    // ONNX Runtime's own text is kept for whoever reads the log.
    EXPECT_TRUE(log.contains(Level::Error, "does not load: ")) << bad.size();
    EXPECT_FALSE(log.contains(Level::Info, "AI Model loaded"));
    use_model("red");
    EXPECT_TRUE(thelib::image_rmbg::remove_background(red_black(40, 20), model_file().string()).ok());
    EXPECT_EQ(log.count(Level::Info, "AI Model loaded: tool.model.briaai_rmbg"), 1);
  }
}

TEST_F(RemoveBackground, TheModelCountsAsInstalledOnlyWhenItLoads) {
  using commands::command_router::route;
  const std::string tool = thelib::image_rmbg::kToolId;
  install("red");
  const std::string whole = qmtest::read_file(model("red"));
  qmtest::TempDir dir;
  // What a captive portal, an empty answer or a download cut short leaves.
  const std::pair<std::string, bool> files[] = {
      {whole, true}, {"<html>Sign in</html>", false}, {"", false}, {whole.substr(0, whole.size() / 2), false}, {whole, true},
  };
  for (const auto& [bytes, loads] : files) {
    // The version question about the installed file, and the check of a download before it
    // takes the model's place.
    std::ofstream(model_file(), std::ios::binary | std::ios::trunc) << bytes;
    auto version = route(tool, {{"arguments", {"--version"}}});
    ASSERT_TRUE(version.ok()) << version.error();
    const fs::path candidate = dir.write("model.onnx.part", bytes);
    auto check = route("tool_data.check_model", {{"tool_name", tool}, {"input_file", candidate.string()}});
    if (loads) {
      EXPECT_EQ(version->content, "is_exists");
      ASSERT_TRUE(check.ok()) << check.error();
      EXPECT_EQ(check->content, true);
    } else {
      EXPECT_EQ(version->status, "error") << bytes.size();
      EXPECT_EQ(version->message.rfind("The model file does not load: ", 0), 0u) << version->message;
      EXPECT_FALSE(check.ok()) << bytes.size();
    }
  }
  EXPECT_EQ(route("tool_data.check_model", {{"tool_name", tool}}).error(), "Missing parameter: input_file");
  EXPECT_FALSE(route("tool_data.check_model", {{"tool_name", tool}, {"input_file", (dir / "absent.onnx").string()}}).ok());
}

// What `call` answers within a generous limit, or nothing when it has not answered by then (it is
// left running on a thread of its own).
std::optional<std::string> answer_in_time(std::function<std::string()> call) {
  auto answer = std::make_shared<std::promise<std::string>>();
  std::future<std::string> answered = answer->get_future();
  std::thread([answer, call = std::move(call)] { answer->set_value(call()); }).detach();
  if (answered.wait_for(std::chrono::seconds(60)) != std::future_status::ready) return std::nullopt;
  return answered.get();
}

// Lets a reader that waits for a writer of the FIFO go on (it then reads its end).
void release_reader(const fs::path& fifo) {
  const int fd = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd >= 0) ::close(fd);
}

TEST_F(RemoveBackground, WhatIsNotARegularFileIsRefusedAtOnceWhereverTheModelIsLoaded) {
  using commands::command_router::route;
  const std::string tool = thelib::image_rmbg::kToolId;
  install("red");
  qmtest::TempDir dir;
  const fs::path fifo = dir / "pipe.onnx", folder = dir / "folder.onnx";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  fs::create_directories(folder);
  const auto refused = [](const fs::path& path) {
    return "\"" + path.string() + "\" is not a regular file, so it cannot be a model";
  };
  // A pipe no one writes to, devices that never end or are always empty, a folder.
  for (const fs::path& path : {fifo, fs::path("/dev/zero"), fs::path("/dev/null"), folder}) {
    // A download checked before it takes the model's place.
    auto check = answer_in_time([tool, path] {
      auto r = route("tool_data.check_model", {{"tool_name", tool}, {"input_file", path.string()}});
      return r.ok() ? std::string("loaded") : r.error();
    });
    // The same where the model belongs: the version question, and a removal under the model's lock.
    fs::remove(model_file());
    fs::create_symlink(path, model_file());
    auto version = answer_in_time([tool] {
      auto r = route(tool, {{"arguments", {"-v"}}});
      return r.ok() ? r->message : r.error();
    });
    auto removal = answer_in_time([] {
      auto r = thelib::image_rmbg::remove_background(red_black(40, 20), model_file().string());
      return r.ok() ? std::string("removed") : r.error();
    });
    fs::remove(model_file());
    if (!check || !version || !removal) {
      release_reader(fifo);
      FAIL() << path << " held a load";
    }
    EXPECT_EQ(*check, refused(path));
    EXPECT_EQ(*version, "The model file does not load: " + refused(model_file()));
    EXPECT_EQ(*removal, thelib::image_rmbg::kModelDamaged);
  }
  // Nothing holds the model's lock: the model put back serves the next removal.
  use_model("red");
  EXPECT_TRUE(thelib::image_rmbg::remove_background(red_black(40, 20), model_file().string()).ok());
}

TEST_F(RemoveBackground, RemovalsStartedTogetherRunOneAfterTheOther) {
  install("red");
  std::mutex mutex;
  std::vector<bool> events;
  std::atomic<int> holders{0};
  std::atomic<int> most{0};
  thelib::image_rmbg::set_lock_observer([&](bool held) {
    int now = held ? ++holders : holders--;
    most = std::max(most.load(), now);
    std::lock_guard lock(mutex);
    events.push_back(held);
  });
  qmtest::LogCapture log("info");
  std::atomic<bool> go{false};
  std::vector<std::thread> threads;
  std::atomic<int> ok{0};
  for (int i = 0; i < 2; ++i)
    threads.emplace_back([&] {
      while (!go) std::this_thread::yield();
      ok += thelib::image_rmbg::remove_background(red_black(300, 200), model_file().string()).ok();
    });
  go = true;
  for (auto& t : threads) t.join();
  EXPECT_EQ(ok, 2);
  EXPECT_EQ(most, 1);
  EXPECT_EQ(events, (std::vector<bool>{true, false, true, false}));
  EXPECT_EQ(log.count(Level::Info, "AI Model loaded: tool.model.briaai_rmbg"), 1);
}

TEST_F(RemoveBackground, TheCommandAlwaysWritesAPng) {
  install("red");
  qmtest::TempDir dir;
  auto input = thelib::image::save_image_with_png(red_black(60, 30), (dir / "in.png").string());
  ASSERT_TRUE(input.ok()) << input.error();
  auto r = commands::command_router::route(
      "file.image.remove_background", {{"input_file", *input}, {"output_file", (dir / "out/result.jpg").string()}});
  ASSERT_TRUE(r.ok()) << r.error();
  const std::string written = (dir / "out/result.png").string();
  EXPECT_EQ(r->output_paths, std::vector<std::string>{written});
  EXPECT_EQ(r->content, written);
  EXPECT_FALSE(fs::exists(dir / "out/result.jpg"));
  auto back = thelib::image::load_image(written);
  ASSERT_TRUE(back.ok()) << back.error();
  const Image rgba = back->to_rgba8();
  ASSERT_EQ(rgba.width, 60u);
  ASSERT_EQ(rgba.height, 30u);
  expect_alpha(rgba, 0, 26, 255);
  expect_alpha(rgba, 34, 60, 0);
  // Through the claim too: the PNG takes the name with its own extension, beside a user's file.
  dir.write("claimed/result.png", "the user's");
  r = commands::command_router::route(
      "file.write_to_unused_path",
      {{"command", "file.image.remove_background"},
       {"params", {{"input_file", *input}, {"output_file", (dir / "claimed/result.jpg").string()}}}});
  ASSERT_TRUE(r.ok()) << r.error();
  const std::string claimed = (dir / "claimed/result-1.png").string();
  EXPECT_EQ(r->output_paths, std::vector<std::string>{claimed});
  EXPECT_EQ(r->content, claimed);
  EXPECT_EQ(qmtest::read_file(dir / "claimed/result.png"), "the user's");
  EXPECT_EQ(qmtest::read_file(claimed), qmtest::read_file(written));
  EXPECT_EQ(std::distance(fs::directory_iterator(dir / "claimed"), fs::directory_iterator()), 2);
}

TEST_F(RemoveBackground, TheCommandPassesOnTheFailuresOfItsSteps) {
  qmtest::TempDir dir;
  const std::string text_file = dir.write("notes.txt", "x").string();
  struct Case {
    commands::Json params;
    std::string error;
  };
  const Case cases[] = {
      {commands::Json::object(), "Missing parameter: input_file"},
      {{{"input_file", text_file}, {"output_file", (dir / "o.png").string()}}, "Unsupported image format: txt"},
  };
  for (const Case& c : cases) {
    auto r = commands::command_router::route("file.image.remove_background", c.params);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().rfind(c.error, 0), 0u) << r.error();
  }
  // Without the tool package: no model is loaded and nothing is written.
  ASSERT_TRUE(functions::tool::read::load_tools().ok());
  auto input = thelib::image::save_image_with_png(red_black(8, 8), (dir / "in.png").string());
  qmtest::LogCapture log("info");
  auto r = commands::command_router::route("file.image.remove_background",
                                           {{"input_file", *input}, {"output_file", (dir / "o.png").string()}});
  ASSERT_FALSE(r.ok());
  const std::string text = "Tool `tool.model.briaai_rmbg` not available, please install it first.";
  EXPECT_EQ(r.error(), text);
  EXPECT_TRUE(log.contains(Level::Error, text));
  EXPECT_FALSE(log.contains(Level::Info, "AI Model loaded"));
  EXPECT_FALSE(fs::exists(dir / "o.png"));
}

}  // namespace
