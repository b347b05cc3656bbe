// The lossless PNG optimiser and its command: every kind of PNG comes out valid (pngcheck), with
// the same pixels and every ancillary chunk, reduced where that loses nothing.
#include <fcntl.h>
#include <sys/stat.h>

#include <filesystem>
#include <memory>

#include <gtest/gtest.h>
#include <spng.h>

#include "commands/command_router.h"
#include "image_fixtures.h"
#include "test_env.h"
#include "thelib/files/json_file.h"
#include "thelib/image/image.h"
#include "thelib/text/json.h"

namespace fs = std::filesystem;
using qmtest::TempDir;
using thelib::image::png_optimize;

namespace {

// Checks png_optimize and the file.image.png_optimize command against the image fixtures: each
// output must pass the external pngcheck, decode through libspng to the same 16-bit RGBA pixels,
// keep its ancillary chunks in order and be no larger than its input. decode normalises any PNG to
// one pixel format, chunks_of splits the raw chunk stream, and ancillary reduces it to what must
// survive. Failing inputs must leave the input, an existing output and the folder untouched; the
// command tests cover in-place rewriting, links and parameter names.
const fs::path& fixtures() { return qmtest::image_fixtures(); }

struct Decoded {
  spng_ihdr ihdr{};
  std::vector<std::uint8_t> rgba16;  // every pixel as 16-bit RGBA, transparency applied
  std::string error;
};

// Each libspng step runs only if the previous one returned 0, and the first error's text goes to
// error. RGBA16 with SPNG_DECODE_TRNS expands every colour type and depth to one layout, so images
// whose type or depth changed still compare byte for byte.
Decoded decode(const std::string& bytes) {
  Decoded d;
  // The deleter frees the context on every path out.
  std::unique_ptr<spng_ctx, decltype(&spng_ctx_free)> ctx(spng_ctx_new(0), &spng_ctx_free);
  spng_set_png_buffer(ctx.get(), bytes.data(), bytes.size());
  std::size_t size = 0;
  int err = spng_get_ihdr(ctx.get(), &d.ihdr);
  if (!err) err = spng_decoded_image_size(ctx.get(), SPNG_FMT_RGBA16, &size);
  if (!err) {
    d.rgba16.resize(size);
    err = spng_decode_image(ctx.get(), d.rgba16.data(), size, SPNG_FMT_RGBA16, SPNG_DECODE_TRNS);
  }
  if (err) d.error = spng_strerror(err);
  return d;
}

struct Chunk {
  std::string type, data;
};

// Starts after the 8-byte signature; each chunk is length, type, data and checksum, so the next
// starts 12 + len on, e.g. IHDR's 13 bytes put the next chunk at 8 + 25 = 33, the cut used in the
// failure cases.
std::vector<Chunk> chunks_of(const std::string& png) {
  std::vector<Chunk> out;
  for (std::size_t at = 8; at + 12 <= png.size();) {
    const auto* p = reinterpret_cast<const unsigned char*>(png.data() + at);
    // Big-endian length; widening the first byte to size_t keeps the shift by 24 out of int.
    const std::size_t len = std::size_t{p[0]} << 24 | p[1] << 16 | p[2] << 8 | p[3];
    out.push_back({png.substr(at + 4, 4), png.substr(at + 8, len)});
    at += 12 + len;
  }
  return out;
}

// Ancillary chunks in file order, without those that belong to the pixel representation.
std::vector<std::string> ancillary(const std::string& png, bool with_data) {
  std::vector<std::string> out;
  for (const Chunk& c : chunks_of(png)) {
    // A capital first letter marks a critical chunk; tRNS is skipped too, being applied to the
    // pixels by decode.
    if (std::isupper(static_cast<unsigned char>(c.type[0])) || c.type == "tRNS") continue;
    // These refer to colour type, depth or palette, so only their type and position are compared.
    const bool converted = c.type == "bKGD" || c.type == "sBIT" || c.type == "hIST";
    out.push_back(with_data && !converted ? c.type + ":" + c.data : c.type);
  }
  return out;
}

// Empty when pngcheck exits 0; otherwise its output, so a failure shows why.
std::string pngcheck(const fs::path& file) {
  auto run = qmtest::run({"pngcheck", "-q", file.string()});
  return run.code == 0 ? "" : run.out + run.err;
}

}  // namespace

TEST(PngOptimize, EveryKindComesOutValidWithTheSamePixelsAndChunks) {
  auto manifest = thelib::json::load_json_file(fixtures() / "manifest.json");
  ASSERT_TRUE(manifest.ok()) << manifest.error();
  const auto& kinds = (*manifest)["png_kinds"];
  ASSERT_GE(kinds.size(), 15u);
  TempDir dir;
  for (const auto& kind : kinds) {
    const std::string name = kind["file"];
    SCOPED_TRACE(name + " " + kind["note"].get<std::string>());
    const fs::path out = dir / name;
    auto r = png_optimize((fixtures() / name).string(), out.string());
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ(*r, out.string());
    EXPECT_EQ(pngcheck(out), "");
    const std::string before = qmtest::read_file(fixtures() / name), after = qmtest::read_file(out);
    const Decoded a = decode(before), b = decode(after);
    // libspng may reject the damaged checksums of k_bad_crc.png, so only its output must decode;
    // its pixels are checked in the next test.
    if (name != "k_bad_crc.png") {
      ASSERT_EQ(a.error, "");
    }
    ASSERT_EQ(b.error, "");
    if (a.error.empty()) {
      EXPECT_TRUE(a.rgba16 == b.rgba16) << "pixels differ";
    }
    // Output is never interlaced, except that k_animated.png keeps its method.
    EXPECT_EQ(b.ihdr.interlace_method, name == "k_animated.png" ? a.ihdr.interlace_method : 0);
    EXPECT_EQ(b.ihdr.color_type, kind["color_type"]);
    EXPECT_EQ(b.ihdr.bit_depth, kind["depth"]);
    EXPECT_EQ(ancillary(after, true), ancillary(before, true));
    EXPECT_LE(after.size(), before.size());
  }
}

TEST(PngOptimize, ReadsChecksumErrorsAsThoughTheyWereRight) {
  // The damaged file's pixels equal those of the same file before the damage.
  TempDir dir;
  const fs::path out = dir / "out.png";
  ASSERT_TRUE(png_optimize((fixtures() / "k_bad_crc.png").string(), out.string()).ok());
  EXPECT_TRUE(decode(qmtest::read_file(out)).rgba16 == decode(qmtest::read_file(fixtures() / "k_rgb8.png")).rgba16);
}

TEST(PngOptimize, BadInputFailsAndLeavesTheOutputAlone) {
  TempDir dir;
  const std::string good = qmtest::read_file(fixtures() / "k_rgb8.png");
  // Each expected error is matched as a prefix; for cut.png only the prefix is fixed.
  struct Case {
    std::string name, bytes, error;
  } cases[] = {
      {"empty.png", "", "Failed to optimise PNG: not a PNG file"},
      {"jpeg.png", qmtest::read_file(fixtures() / "photo.JPEG"), "Failed to optimise PNG: not a PNG file"},
      {"cut.png", good.substr(0, good.size() / 2), "Failed to optimise PNG: "},
      {"huge.png", qmtest::read_file(fixtures() / "huge.png"), "Image too large: 20000 x 20000 pixels"},
      {"no_idat.png", good.substr(0, 33), "Failed to optimise PNG: no image data"},
      {"unknown_critical.png", good.substr(0, 33) + std::string("\0\0\0\x04" "AgMAabcdxxxx", 16) + good.substr(33),
       "Failed to optimise PNG: unknown critical chunk AgMA"},
      // 16000 x 16000 pixels declared over ten bytes of data (checksums are not read).
      {"short_data.png",
       std::string("\x89PNG\r\n\x1a\n\0\0\0\x0dIHDR\0\0\x3e\x80\0\0\x3e\x80\x08\x06\0\0\0xxxx", 33) +
           std::string("\0\0\0\x0aIDAT0123456789xxxx\0\0\0\0IENDxxxx", 34),
       "Failed to optimise PNG: image data too short for the image size"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path in = dir.write(c.name, c.bytes);
    // A stale output checks that a failure leaves it as it was.
    const fs::path out = dir.write("out.png", "previous");
    auto r = png_optimize(in.string(), out.string());
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().rfind(c.error, 0), 0u) << r.error();
    EXPECT_EQ(qmtest::read_file(out), "previous");
    EXPECT_EQ(qmtest::read_file(in), c.bytes);
  }
  auto absent = png_optimize((dir / "absent.png").string(), (dir / "x.png").string());
  ASSERT_FALSE(absent.ok());
  // The OS error text comes back, and no output is created.
  EXPECT_EQ(absent.error(), "No such file or directory (os error 2)");
  EXPECT_FALSE(fs::exists(dir / "x.png"));
  // Seven inputs plus out.png; any temporary file would raise the count.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), {}), 8) << "a temporary file was left";
}

TEST(PngOptimizeCommand, RewritesInPlaceKeepingPermissionsAndTimes) {
  TempDir dir;
  const fs::path file = dir.write("in place.png", qmtest::read_file(fixtures() / "k_rgba_opaque.png"));
  fs::permissions(file, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
  // Access and modification times with nanoseconds, so the check below sees whether they are
  // carried over exactly.
  const struct timespec times[2] = {{1000000000, 5}, {1200000000, 7}};
  ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), times, 0), 0);
  auto r = commands::command_router::route("file.image.png_optimize",
                                           {{"input_path", file.string()}, {"output_path", file.string()}});
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(r->to_json(), nlohmann::json::parse(R"({"content":")" + file.string() + R"(","message":"","output_paths":[")" +
                                                file.string() + R"("],"status":"ok"})"));
  EXPECT_EQ(pngcheck(file), "");
  EXPECT_LT(fs::file_size(file), fs::file_size(fixtures() / "k_rgba_opaque.png"));
  struct stat st{};
  ASSERT_EQ(::stat(file.c_str(), &st), 0);
  // 0640 is the mode set above: owner read-write, group read.
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  EXPECT_EQ(st.st_mtim.tv_sec, 1200000000);
  EXPECT_EQ(st.st_mtim.tv_nsec, 7);
  // Only the file itself remains, no temporary copy.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), {}), 1);
}

TEST(PngOptimizeCommand, InPlaceThroughALinkRewritesTheLinkedFile) {
  TempDir dir;
  const fs::path file = dir.write("real.png", qmtest::read_file(fixtures() / "k_rgba_opaque.png"));
  fs::create_symlink("real.png", dir / "link.png");
  const std::string link = (dir / "link.png").string();
  auto r = png_optimize(link, link);
  ASSERT_TRUE(r.ok()) << r.error();
  // The link stays a link and the file it names is the one rewritten.
  EXPECT_TRUE(fs::is_symlink(dir / "link.png"));
  EXPECT_LT(fs::file_size(file), fs::file_size(fixtures() / "k_rgba_opaque.png"));
  EXPECT_EQ(pngcheck(file), "");
}

TEST(PngOptimizeCommand, WritesEvenWhenNothingIsGainedAndChecksNoExtension) {
  TempDir dir;
  // Already as small as the optimiser makes it: written all the same.
  const fs::path first = dir / "first.png";
  ASSERT_TRUE(png_optimize((fixtures() / "k_rgb8.png").string(), first.string()).ok());
  // The .data name checks that the extension is not looked at.
  const fs::path input = dir.write("again.data", qmtest::read_file(first));
  const fs::path out = dir / "again.png";
  auto r = commands::command_router::route("file.image.png_optimize",
                                           {{"input_file", input.string()}, {"output_file", out.string()}});
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(r->content, out.string());
  EXPECT_TRUE(fs::exists(out));
  EXPECT_LE(fs::file_size(out), fs::file_size(input));

  auto missing = commands::command_router::route("file.image.png_optimize", {{"output_file", out.string()}});
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error(), "Missing parameter: input_file");
}
