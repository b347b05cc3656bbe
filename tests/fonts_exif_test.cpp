// "font.list_system_fonts" over fonts made by fontTools, and "file.exif.get" over images tagged
// by exiftool, ImageMagick and heif-enc, plus damaged EXIF built byte by byte.
#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "commands/command_router.h"
#include "test_env.h"
#include "thelib/exif/exif_reader.h"
#include "thelib/fonts/font_names.h"

namespace {
namespace fs = std::filesystem;
using Json = nlohmann::json;
using thelib::logger::Level;

// Routes a command and keeps only the content of its answer, passing an error through unchanged.
thelib::Result<Json> call(const std::string& command, const Json& params) {
  auto result = commands::command_router::route(command, params);
  if (!result) return std::move(result).take_error();
  return result->content;
}

// A function-local static, so the fixtures are produced once per test process and shared by every
// test after.
const fs::path& font_fixtures() {
  static const fs::path dir =
      qmtest::generated_fixtures("fonts", {"tests/fixtures/fonts/make_fonts.py"}, {"/usr/bin/python3"}, ".DS_Store");
  return dir;
}

const fs::path& image_fixtures() {
  static const fs::path dir =
      qmtest::generated_fixtures("exif", {"tests/fixtures/exif/make_images.sh"}, {"bash"}, "done.jpg");
  return dir;
}

// A user data folder whose "fonts" holds a copy of the generated fonts (links kept as links).
class FontFolder : public ::testing::Test {
 protected:
  void SetUp() override {
    // copy_symlinks keeps links as links, so a link in the fixtures still points where it did.
    fs::copy(font_fixtures(), fonts, fs::copy_options::recursive | fs::copy_options::copy_symlinks);
  }
  // Returns the file names of the listed fonts in answer order; on failure the test is marked
  // failed and the list is empty.
  std::vector<std::string> listed(const Json& params) {
    auto answer = call("font.list_system_fonts", params);
    EXPECT_TRUE(answer.ok()) << params << ": " << (answer.ok() ? "" : answer.error());
    std::vector<std::string> names;
    if (answer.ok())
      for (const auto& f : (*answer)["fonts"]) names.push_back(fs::path(f["path"].get<std::string>()).filename());
    return names;
  }
  // data is declared before fonts and xdg, which both use it; members are built in declaration
  // order. xdg points the lookup at data, so "fonts" is the folder listed.
  qmtest::TempDir data;
  fs::path fonts = data / "fonts";
  qmtest::EnvOverride xdg{"XDG_DATA_HOME", data.path().c_str()};
};

TEST_F(FontFolder, ListsParsableRegularFilesSortedByFullNameUnnamedFirst) {
  // Linked.ttf points at a font inside a subfolder, Broken.ttf at a missing file.
  fs::create_symlink(fonts / "sub" / "Inner.ttf", fonts / "Linked.ttf");
  fs::create_symlink(fonts / "gone.ttf", fonts / "Broken.ttf");
  qmtest::LogCapture log("info");
  auto answer = call("font.list_system_fonts", Json::object());
  ASSERT_TRUE(answer.ok()) << answer.error();
  std::vector<std::pair<std::string, std::string>> order;
  for (const auto& f : (*answer)["fonts"]) order.emplace_back(fs::path(f["path"].get<std::string>()).filename(), f["full_name"]);
  const std::vector<std::pair<std::string, std::string>> expected = {
      {"NoFull.otf", ""},          {"Alpha.ttf", "Alpha Sans Regular"}, {"Collection.ttc", "Coll First"},
      {"Linked.ttf", "Inner Font"}, {"PlainFont", "Plain Font"},        {"Font.TTF", "Upper Case"}};
  // The font with an empty full name comes first, the rest by full name. Linked.ttf appears
  // through its link while sub/Inner.ttf itself does not, so subfolders are not walked; the broken
  // link is absent and PlainFont, without extension, is listed.
  EXPECT_EQ(order, expected);
  // home_dir is the HOME value as given.
  EXPECT_EQ((*answer)["home_dir"], std::getenv("HOME"));
  EXPECT_EQ((*answer)["fonts"][0]["path"], (fonts / "NoFull.otf").string());

  // The stray file is tried, refused by FreeType and logged; the broken link is no regular file.
  const auto records = log.records();
  int parse_errors = 0;
  for (const auto& r : records) {
    if (r.message.starts_with("Unable to")) {
      EXPECT_EQ(r.target, "project::commands::font_cmd");
      EXPECT_EQ(r.level, Level::Error);
      EXPECT_TRUE(r.message.starts_with("Unable to parse font file: ")) << r.message;
      EXPECT_GT(r.message.size(), std::string("Unable to parse font file: ").size());
      ++parse_errors;
    }
  }
  // Exactly one parse error is logged, under the font command's target.
  EXPECT_EQ(parse_errors, 1);
}

TEST_F(FontFolder, FontObjectCarriesNamesRecordsAndExtension) {
  auto answer = call("font.list_system_fonts", {{"exts", {"ttf", "ttc"}}});
  ASSERT_TRUE(answer.ok()) << answer.error();
  const Json& fonts_json = (*answer)["fonts"];
  // Only ttf and ttc are asked for, so Font.TTF stays out and Alpha comes before the collection.
  ASSERT_EQ(fonts_json.size(), 2u);
  const Json& alpha = fonts_json[0];
  EXPECT_EQ(alpha["ext"], "ttf");
  EXPECT_EQ(alpha["family_name"], "Alpha Sans");
  EXPECT_EQ(alpha["full_name"], "Alpha Sans Regular");
  EXPECT_EQ(alpha["local_name"], "阿尔法");
  // Macintosh records come first in the table and carry no text; the broken UTF-16 neither.
  const Json mac_family = {{"encoding_id", "0"}, {"language_id", "0"}, {"name", ""}, {"name_id", "1"}};
  // Record ids come as strings; a record whose text is not decoded keeps an empty name.
  EXPECT_EQ(alpha["names"][0], mac_family);
  const Json chinese = {{"encoding_id", "1"}, {"language_id", "2052"}, {"name", "阿尔法"}, {"name_id", "1"}};
  EXPECT_EQ(alpha["names"].back(), chinese);
  bool broken_seen = false;
  // The last record with id 5 decides the flag.
  for (const auto& n : alpha["names"])
    if (n["name_id"] == "5") broken_seen = n["name"] == "";
  EXPECT_TRUE(broken_seen);

  // A collection answers for its first face only.
  const Json& coll = fonts_json[1];
  EXPECT_EQ(coll["ext"], "ttc");
  EXPECT_EQ(coll["full_name"], "Coll First");
  EXPECT_EQ(coll["names"].size(), 2u);
}

TEST_F(FontFolder, ExtensionFilterIsExactAndNonTextItemsMatchNoExtension) {
  struct Case {
    Json exts;
    std::vector<std::string> names;
  };
  const std::vector<Case> cases = {
      {Json::array({"ttf", "otf"}), {"NoFull.otf", "Alpha.ttf"}},  // Font.TTF keeps its case
      {Json::array({"TTF"}), {"Font.TTF"}},
      {Json::array({5}), {"PlainFont"}},  // .DS_Store is tried too, and fails to parse
      {Json::array(), {"NoFull.otf", "Alpha.ttf", "Collection.ttc", "PlainFont", "Font.TTF"}},
  };
  // An empty list applies no filter, while a non-text item matches only files without extension.
  for (const auto& c : cases) EXPECT_EQ(listed({{"exts", c.exts}}), c.names) << c.exts;
}

TEST_F(FontFolder, Failures) {
  // Both null and a plain string fail.
  EXPECT_EQ(call("font.list_system_fonts", {{"exts", nullptr}}).error(), "exts must be an array");
  EXPECT_EQ(call("font.list_system_fonts", {{"exts", "ttf"}}).error(), "exts must be an array");
  fs::remove_all(fonts);
  // A missing font folder fails the whole call with the OS text.
  EXPECT_EQ(call("font.list_system_fonts", Json::object()).error(), "No such file or directory (os error 2)");
}

TEST_F(FontFolder, OversizedFileIsRefusedUnreadAndSkipped) {
  // Sparse: no disk space is used.
  { std::ofstream(fonts / "Huge.ttf"); }
  // kMaxFontFileBytes + 1 puts the file one byte over the bound: it is refused by size, logged,
  // and the listing goes on.
  fs::resize_file(fonts / "Huge.ttf", thelib::fonts::kMaxFontFileBytes + 1);
  qmtest::LogCapture log("info");
  EXPECT_EQ(listed({{"exts", {"ttf"}}}), std::vector<std::string>{"Alpha.ttf"});
  EXPECT_TRUE(log.contains(Level::Error, "Unable to read font file: \"" + (fonts / "Huge.ttf").string() +
                                             "\" is larger than 64 MiB"));
}

// FreeType decides what a damaged font gives, except that it is never asked to look inside a
// Mac resource fork: such a file fails like any other that is no font.
TEST(FontFiles, DamagedFontsGoByFreeTypeAndResourceForksAreRefused) {
  struct Case {
    std::string file;
    std::string full_name;  // listed with this name; empty: refused with `record`
    std::string record;
  };
  const std::vector<Case> cases = {
      {"CutAfterName.ttf", "Odd Font", ""},
      {"LocaPastEnd.ttf", "", "Unable to parse font file: locations (loca) table missing"},
      {"Wrapped.dfont", "", "Unable to parse font file: unknown file format"},
  };
  // Each case gets its own data folder holding only that file, so the answer has at most one font
  // and the log only its records.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    qmtest::TempDir data;
    qmtest::EnvOverride xdg("XDG_DATA_HOME", data.path().c_str());
    fs::create_directories(data / "fonts");
    fs::copy_file(font_fixtures() / "odd" / c.file, data / "fonts" / c.file);
    qmtest::LogCapture log("info");
    auto answer = call("font.list_system_fonts", Json::object());
    ASSERT_TRUE(answer.ok()) << answer.error();
    const Json& listed = (*answer)["fonts"];
    if (c.record.empty()) {
      ASSERT_EQ(listed.size(), 1u);
      EXPECT_EQ(listed[0]["full_name"], c.full_name);
    } else {
      EXPECT_TRUE(listed.empty());
      // Exactly one error record is written for the refused file.
      EXPECT_EQ(log.count(Level::Error, c.record), 1);
    }
  }
}

// Every record would carry its own copy of the text into the answer: such a font is refused
// as a damaged one, and the rest of the folder is listed.
TEST_F(FontFolder, AFontWhoseNamesAddUpBeyondTheBoundIsRefusedAndTheAnswerStaysSmall) {
  fs::copy_file(font_fixtures() / "odd" / "SharedName.ttf", fonts / "SharedName.ttf");
  qmtest::LogCapture log("info");
  auto answer = call("font.list_system_fonts", {{"exts", {"ttf"}}});
  ASSERT_TRUE(answer.ok()) << answer.error();
  // Only Alpha.ttf is listed; SharedName.ttf is refused.
  EXPECT_EQ((*answer)["fonts"].size(), 1u);
  // The answer stays under 4096 bytes, so the shared text was never copied into it.
  EXPECT_LT(answer->dump().size(), 4096u);
  EXPECT_EQ(log.count(Level::Error, "Unable to parse font file: \"" + (fonts / "SharedName.ttf").string() +
                                        "\" has names of more than 1 MiB"),
            1);
}

TEST(FontFolderLocation, FollowsXdgDataHomeElseHome) {
  qmtest::TempDir home;
  fs::create_directories(home / ".local/share/fonts");
  qmtest::EnvOverride h("HOME", home.path().c_str());
  // Neither a null value nor a relative path is used as the data folder; the lookup falls back to
  // HOME/.local/share/fonts, which is empty.
  for (const char* xdg : {static_cast<const char*>(nullptr), "relative/dir"}) {
    qmtest::EnvOverride x("XDG_DATA_HOME", xdg);
    auto answer = call("font.list_system_fonts", Json::object());
    ASSERT_TRUE(answer.ok()) << answer.error();
    EXPECT_EQ(*answer, (Json{{"fonts", Json::array()}, {"home_dir", home.path().string()}}));
  }
}

TEST(FontNames, DecodesUtf16ForUnicodeAndWindowsOnly) {
  using thelib::fonts::decode_name;
  struct Case {
    std::uint16_t platform, encoding;
    std::string bytes, text;
  };
  const std::vector<Case> cases = {
      {3, 1, std::string("\0A\0b", 4), "Ab"},
      {3, 0, std::string("\0A", 2), "A"},
      {0, 3, std::string("\x6c\x49", 2), "汉"},
      {0, 4, std::string("\xd8\x3d\xde\x00", 4), "\xf0\x9f\x98\x80"},  // a surrogate pair
      {3, 10, std::string("\0A", 2), ""},                            // UCS-4 encoding: not read
      {1, 0, "Mac", ""},
      {3, 1, std::string("\0A\0", 3), ""},                           // odd length
      {3, 1, std::string("\xdc\x00\0A", 4), ""},                     // lone low surrogate
      {3, 1, std::string("\0A\xd8\x00", 4), ""},                     // high surrogate at the end
  };
  // Only platform 0, and platform 3 with encodings 0 or 1, are read as big-endian UTF-16; other
  // platforms and encodings give an empty name, as do odd lengths and unpaired surrogates, which
  // empty the whole name rather than one unit.
  for (const auto& c : cases) EXPECT_EQ(decode_name(c.platform, c.encoding, c.bytes), c.text) << c.platform;
}

// --- EXIF ---------------------------------------------------------------------------------

std::string image(const std::string& name) { return (image_fixtures() / name).string(); }

TEST(ExifGet, ReadsDateTimeOriginalFromEveryContainer) {
  for (const char* name : {"date.jpg", "date.tif", "date.png", "date.webp", "date.heic", "magick.png",
                           "magick.webp", "heifenc.heic", "big.png", "big.webp", "big.heic"}) {
    // Whichever container and tool wrote it, the date reads the same, with the colons of the date
    // part turned into dashes.
    auto answer = call("file.exif.get", {{"input_file", image(name)}, {"tags", {"DateTimeOriginal"}}});
    ASSERT_TRUE(answer.ok()) << name << ": " << answer.error();
    EXPECT_EQ(*answer, (Json{{"DateTimeOriginal", "2021-07-04 15:30:00"}})) << name;
  }
}

TEST(ExifGet, AnswersAndFailuresByTable) {
  struct Case {
    Json params;
    std::string answer_or_error;
  };
  const std::string date = image("date.jpg");
  const std::vector<Case> cases = {
      {{{"file", date}, {"tags", {"DateTimeOriginal", "DateTimeOriginal"}}}, R"({"DateTimeOriginal":"2021-07-04 15:30:00"})"},
      {{{"input_file", nullptr}, {"file", date}, {"tags", Json::array()}}, "{}"},
      {{{"file", image("blank.jpg")}, {"tags", {"DateTimeOriginal"}}}, R"({"DateTimeOriginal":"unknown"})"},
      {{{"file", image("odd.jpg")}, {"tags", {"DateTimeOriginal"}}}, R"({"DateTimeOriginal":"\"not a date\""})"},
      {{{"file", image("missing.jpg")}, {"tags", {"DateTimeOriginal"}}}, "No DateTimeOriginal field found"},
      {{{"file", date}, {"tags", {"Make"}}}, "Tag Make not supported"},
      {{{"file", date}, {"tags", {"DateTimeOriginal", 5}}}, "Invalid tag name"},
      {{{"file", date}, {"tags", {"datetimeoriginal"}}}, "Tag datetimeoriginal not supported"},
      {{{"file", date}, {"tags", "DateTimeOriginal"}}, "Missing tags parameter"},
      {{{"file", date}}, "Missing tags parameter"},
      {{{"tags", Json::array()}}, "Missing parameter: input_file"},
      {{{"file", image("nothing-here.jpg")}, {"tags", Json::array()}}, "No such file or directory (os error 2)"},
      {{{"file", image("none.jpg")}, {"tags", Json::array()}}, "No EXIF data found"},
      {{{"file", image("none.png")}, {"tags", {"DateTimeOriginal"}}}, "No EXIF data found"},
      {{{"file", image("none.heic")}, {"tags", {"DateTimeOriginal"}}}, "No EXIF data found"},
      {{{"file", image("bigtiff.tif")}, {"tags", {"DateTimeOriginal"}}}, "No DateTimeOriginal field found"},
      {{{"file", image_fixtures().string()}, {"tags", Json::array()}}, "Is a directory (os error 21)"},
  };
  // The answer's dump or the error text must equal the expected string. "file" is accepted in
  // place of "input_file", also when that is null; a repeated tag appears once; names are
  // case-sensitive; tags that are no array count as missing; and with an empty tag list the file
  // is still read, so missing, folder and EXIF-less files fail.
  for (const auto& c : cases) {
    auto answer = call("file.exif.get", c.params);
    EXPECT_EQ(answer.ok() ? answer->dump() : answer.error(), c.answer_or_error) << c.params;
  }
}

TEST(ExifDisplay, RendersDatesBlanksTextsAndNumbers) {
  using thelib::exif::Field;
  struct Case {
    Field field;
    std::string text;
  };
  const std::vector<Case> cases = {
      {{2, 20, false, std::string("2021:07:04 15:30:00\0", 20)}, "2021-07-04 15:30:00"},
      {{2, 19, false, "1999:12:31 23:59:60"}, "1999-12-31 23:59:60"},
      {{2, 20, false, std::string("    :  :     :  :  \0", 20)}, "unknown"},
      {{2, 20, false, std::string("2021:13:04 15:30:00\0", 20)}, "\"2021:13:04 15:30:00\""},
      {{2, 11, false, std::string("2021-07-04\0", 11)}, "\"2021-07-04\""},
      {{2, 6, false, std::string("a\"b\0c\0", 6)}, "\"a\\\"b\", \"c\""},
      {{2, 1, false, std::string("\0", 1)}, "\"\""},
      {{3, 2, true, std::string("\x05\x00\x01\x01", 4)}, "5, 257"},
      {{5, 1, false, std::string("\0\0\0\x01\0\0\0\x02", 8)}, "1/2"},
  };
  // Type 2 text forming a valid date and time, with or without a trailing NUL, gets dashes in the
  // date part and allows second 60; all blanks read "unknown"; month 13 or another shape is
  // quoted; several NUL-ended strings are quoted and joined by ", " with inner quotes escaped.
  // With the flag set, type 3 reads little-endian: 05 00 is 5 and 01 01 is 257; type 5 gives 1/2.
  for (const auto& c : cases) EXPECT_EQ(thelib::exif::display_value(c.field), c.text) << c.field.bytes;
}

// Damaged EXIF, built here byte by byte: every offset is checked and loops end.
std::string be16(unsigned v) { return {static_cast<char>(v >> 8), static_cast<char>(v & 0xFF)}; }
// The high half comes first, as big-endian needs.
std::string be32(std::uint32_t v) { return be16(v >> 16) + be16(v & 0xFFFF); }
// An IFD entry is 12 bytes: tag, type, count and a four-byte value or offset.
std::string entry(unsigned tag, unsigned type, std::uint32_t count, std::uint32_t value) {
  return be16(tag) + be16(type) + be32(count) + be32(value);
}
// A big-endian TIFF block: IFD 0 at 8 with one entry, then the Exif IFD at `exif_at`.
std::string tiff(std::uint32_t exif_at, const std::string& exif_ifd) {
  // The header takes 8 bytes and IFD 0 takes 2 + 12 + 4 = 18, so an Exif IFD placed right after
  // starts at 26; tiff(26, ...) is the normal layout.
  std::string t = std::string("MM\0*", 4) + be32(8) + be16(1) + entry(0x8769, 4, 1, exif_at) + be32(0);
  return t + exif_ifd;
}
std::string jpeg_with(const std::string& app1_payload) {
  // The APP1 length counts its own two bytes and the six-byte "Exif\0\0" marker besides the
  // payload: payload + 8.
  return std::string("\xFF\xD8\xFF\xE1", 4) + be16(static_cast<unsigned>(app1_payload.size() + 8)) +
         std::string("Exif\0\0", 6) + app1_payload + "\xFF\xD9";
}
// A BigTIFF file: IFD 0 at 16 with one Exif IFD pointer of `pointer_type`, then the Exif IFD
// (at 52) with `count` entries of which the first is the date, stored right after it.
std::string be64(std::uint64_t v) { return be32(static_cast<std::uint32_t>(v >> 32)) + be32(static_cast<std::uint32_t>(v)); }
std::string big_entry(unsigned tag, unsigned type, std::uint64_t count, const std::string& value) {
  // A BigTIFF entry is 20 bytes: 2 for tag, 2 for type, 8 for count and an 8-byte value field
  // padded with zeros.
  return be16(tag) + be16(type) + be64(count) + value + std::string(8 - value.size(), '\0');
}
std::string bigtiff(unsigned pointer_type, std::uint64_t count = 1) {
  // Type 16 takes an eight-byte offset, other types a four-byte one that big_entry pads.
  const std::string pointer = pointer_type == 16 ? be64(52) : be32(52);
  // The header is 16 bytes and IFD 0 takes 8 + 20 + 8 = 36, so the Exif IFD starts at 52; with one
  // entry it also takes 36, putting the date at 88. A count above 1 claims entries that are not
  // there.
  return std::string("MM\0+", 4) + be16(8) + be16(0) + be64(16) + be64(1) + big_entry(0x8769, pointer_type, 1, pointer) +
         be64(0) + be64(count) + big_entry(0x9003, 2, 20, be64(88)) + be64(0) + std::string("2021:07:04 15:30:00\0", 20);
}
std::string png_with_exif(const std::string& block) {
  // The CRC fields hold filler text; an empty IEND chunk follows the eXIf chunk.
  return std::string("\x89PNG\r\n\x1a\n", 8) + be32(static_cast<std::uint32_t>(block.size())) + "eXIf" + block +
         "CRC!" + be32(0) + "IENDCRC!";
}

TEST(ExifReader, DamagedDataFailsWithoutReadingOutOfBoundsOrLooping) {
  // Offset 26 + 18 = 44: the Exif IFD at 26 has its 2-byte count, one 12-byte entry and a 4-byte
  // next pointer before the string.
  const std::string date_entry = entry(0x9003, 2, 20, 26 + 18);
  const std::string good_ifd = be16(1) + date_entry + be32(0) + std::string("2021:07:04 15:30:00\0", 20);
  struct Case {
    const char* what;
    std::string file;
    std::string error;  // empty: its date reads 2021-07-04 15:30:00; "-": read, without a date
  };
  // Worked: 900 entries need 900 × 12 bytes past offset 26, more than the block; type 12 values
  // take 8 bytes each, so 0xFFFFFFFF of them pass 32 bits; 2^60 BigTIFF entries of 20 bytes pass
  // 64 bits; a PNG length of 16 MiB + 7 is refused from the chunk header alone; a PNG length past
  // the end ends the search as "No EXIF data found".
  const std::vector<Case> cases = {
      {"well formed", jpeg_with(tiff(26, good_ifd)), ""},
      {"Exif IFD pointing back at IFD 0", jpeg_with(tiff(8, "")), "-"},
      {"Exif IFD beyond the block", jpeg_with(tiff(4000, "")), "Invalid EXIF data: Exif IFD offset out of range"},
      {"entry count beyond the block", jpeg_with(tiff(26, be16(900))),
       "Invalid EXIF data: Exif IFD runs past the end of the data"},
      {"value beyond the block", jpeg_with(tiff(26, be16(1) + entry(0x9003, 2, 20, 60000) + be32(0))),
       "Invalid EXIF data: field value out of range"},
      {"value length overflowing", jpeg_with(tiff(26, be16(1) + entry(0x9003, 12, 0xFFFFFFFF, 0) + be32(0))),
       "Invalid EXIF data: field value too large"},
      {"bad byte order", jpeg_with("XX" + tiff(26, good_ifd).substr(2)), "Invalid EXIF data: unknown byte order"},
      {"truncated header", jpeg_with("MM"), "Invalid EXIF data: truncated TIFF header"},
      {"APP1 longer than the file", std::string("\xFF\xD8\xFF\xE1\xFF\xF0" "Exif\0\0MM", 14),
       "Invalid EXIF data: EXIF block runs past the end of the file"},
      {"JPEG segment length below 2", std::string("\xFF\xD8\xFF\xE0\x00\x01", 6),
       "Invalid EXIF data: bad JPEG segment length"},
      {"PNG eXIf chunk", png_with_exif(tiff(26, good_ifd)), ""},
      {"PNG eXIf over 64 KiB", png_with_exif(tiff(26, good_ifd) + std::string(70000, '\0')), ""},
      {"PNG eXIf over 16 MiB", std::string("\x89PNG\r\n\x1a\n", 8) + be32((16u << 20) + 7) + "eXIf" + tiff(26, good_ifd),
       "EXIF data larger than 16 MiB"},
      {"BigTIFF", bigtiff(16), ""},
      {"BigTIFF with a 32-bit Exif IFD pointer", bigtiff(4), ""},
      {"BigTIFF entry count beyond the file", bigtiff(16, std::uint64_t{1} << 60),
       "Invalid EXIF data: Exif IFD runs past the end of the data"},
      {"BigTIFF with 4-byte offsets", bigtiff(16).replace(4, 2, be16(4)), "Invalid EXIF data: bad BigTIFF header"},
      {"PNG chunk length past the end", std::string("\x89PNG\r\n\x1a\n", 8) + be32(0x7FFFFFF0) + "tEXt",
       "No EXIF data found"},
      {"unknown format", "plain text", "No EXIF data found"},
      {"empty file", "", "No EXIF data found"},
  };
  qmtest::TempDir dir;
  for (const auto& c : cases) {
    // The same name is rewritten for each case.
    auto data = thelib::exif::read_exif_file(dir.write("f", c.file));
    if (c.error.empty()) {
      ASSERT_TRUE(data.ok()) << c.what << ": " << data.error();
      ASSERT_TRUE(data->date_time_original) << c.what;
      EXPECT_EQ(thelib::exif::display_value(*data->date_time_original), "2021-07-04 15:30:00") << c.what;
    } else if (c.error == "-") {
      ASSERT_TRUE(data.ok()) << c.what << ": " << data.error();
      EXPECT_FALSE(data->date_time_original) << c.what;
    } else {
      // A success shows as "ok", so an expected failure that did not happen prints clearly.
      EXPECT_EQ(data.ok() ? "ok" : data.error(), c.error) << c.what;
    }
  }
}

// A minimal HEIF whose Exif item lives in the meta box's idat, located by an iloc of version 1.
TEST(ExifReader, HeifItemInIdatAndPrimaryLinkedItemChosen) {
  // The box size counts its own 8-byte header of size and type.
  auto box = [](const std::string& type, const std::string& body) {
    return be32(static_cast<std::uint32_t>(body.size() + 8)) + type + body;
  };
  // A full box adds a version byte and three flag bytes.
  auto full = [&](const std::string& type, unsigned version, const std::string& body) {
    return box(type, std::string(1, static_cast<char>(version)) + std::string(3, '\0') + body);
  };
  const std::string date_ifd = be16(1) + entry(0x9003, 2, 20, 26 + 18) + be32(0) + std::string("2021:07:04 15:30:00\0", 20);
  const std::string other_ifd = be16(1) + entry(0x9003, 2, 20, 26 + 18) + be32(0) + std::string("1999:01:02 03:04:05\0", 20);
  // An Exif item opens with a 4-byte offset to the TIFF header: 6 skips the "Exif\0\0" marker in
  // item 2, while 0 in item 3 means the header follows directly.
  const std::string item2 = be32(6) + std::string("Exif\0\0", 6) + tiff(26, date_ifd);
  // Item 3 carries another date, so reading it would fail the final check.
  const std::string item3 = be32(0) + tiff(26, other_ifd);
  auto infe = [&](unsigned id, const std::string& type) { return full("infe", 2, be16(id) + be16(0) + type); };
  // Item 3 is listed before item 2 and stored first in idat, so taking the first Exif item would
  // give the wrong date.
  const std::string iinf = full("iinf", 0, be16(3) + infe(1, "hvc1") + infe(3, "Exif") + infe(2, "Exif"));
  // cdsc links item 3 to item 9 and item 2 to item 1; pitm names item 1 as primary, so item 2 is
  // the one that describes it.
  const std::string iref = full("iref", 0, box("cdsc", be16(3) + be16(1) + be16(9)) + box("cdsc", be16(2) + be16(1) + be16(1)));
  // Each location names the item, selects idat as the source, gives data reference 0 and one
  // extent; offsets count from the start of idat, putting item 3 at 0 and item 2 right after it.
  auto loc = [&](unsigned id, std::uint32_t offset, std::uint32_t length) {
    return be16(id) + be16(1) + be16(0) + be16(1) + be32(offset) + be32(length);
  };
  const std::string iloc = full("iloc", 1,
                                std::string("\x44\x00", 2) + be16(2) +
                                    loc(3, 0, static_cast<std::uint32_t>(item3.size())) +
                                    loc(2, static_cast<std::uint32_t>(item3.size()), static_cast<std::uint32_t>(item2.size())));
  const std::string meta = full("meta", 0, full("pitm", 0, be16(1)) + iinf + iref + iloc + box("idat", item3 + item2));
  const std::string file = box("ftyp", "heic" + be32(0) + "mif1heic") + meta;
  qmtest::TempDir dir;
  // The date read must be item 2's, not item 3's.
  auto data = thelib::exif::read_exif_file(dir.write("x.heic", file));
  ASSERT_TRUE(data.ok()) << data.error();
  ASSERT_TRUE(data->date_time_original);
  EXPECT_EQ(thelib::exif::display_value(*data->date_time_original), "2021-07-04 15:30:00");
}

}  // namespace
