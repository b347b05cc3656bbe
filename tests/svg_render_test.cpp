// Rendering SVG documents into PNG images: sizes, hidden text, refused resources, bad input.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <stdio.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <numeric>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "svg_fixture.h"
#include "test_env.h"
#include "thelib/files/file_io.h"
#include "thelib/platform/process.h"
#include "thelib/svg/svg.h"

namespace {

using qmtest::decode_png;
using qmtest::Rgba;

// base64 is defined further down in a later unnamed namespace, which is the same namespace, and
// the cases above that point need it.
std::string base64(std::string_view bytes);
using thelib::svg::svg_to_png;

// The xlink namespace lets documents use xlink:href as well as plain href.
const std::string kNs = R"(xmlns="http://www.w3.org/2000/svg" xmlns:xlink="http://www.w3.org/1999/xlink")";

std::string svg(const std::string& attributes, const std::string& body) {
  return "<svg " + kNs + " " + attributes + ">" + body + "</svg>";
}

// Renders, keeps the picture, and reads it back.
Rgba render(const std::string& name, const std::string& text, std::uint32_t width, std::uint32_t height) {
  // Non-fatal checks let the caller go on. A failed render answers an empty image with width 0,
  // which the callers' size checks then report.
  auto png = svg_to_png(text, width, height);
  EXPECT_TRUE(png.ok()) << name << ": " << png.error();
  if (!png.ok()) return {};
  qmtest::keep_artifact("render-" + name + ".png", png->png);
  Rgba image = decode_png(png->png);
  // The decoded size must match the width and height the renderer reports beside its bytes.
  EXPECT_EQ(image.width, png->width) << name;
  EXPECT_EQ(image.height, png->height) << name;
  return image;
}

using Colour = std::array<int, 4>;
// Colours are compared exactly as RGBA. kClear has zero colour channels as well as zero alpha, so
// an untouched pixel must be all zeros.
constexpr Colour kRed{255, 0, 0, 255}, kBlue{0, 0, 255, 255}, kClear{0, 0, 0, 0};

Colour colour_at(const Rgba& image, std::uint32_t x, std::uint32_t y) {
  const std::uint8_t* p = image.at(x, y);
  return {p[0], p[1], p[2], p[3]};
}

struct Probe {
  std::uint32_t x, y;
  Colour colour;
};

struct SizeCase {
  const char* name;
  std::string text;
  std::uint32_t width, height;  // requested
  std::uint32_t want_width, want_height;
  std::vector<Probe> probes;
};

TEST(SvgRender, SizesFollowTheViewBoxTheDocumentSizeAndTheRequest) {
  // 20.7 by 10.2 gives 20x10 at its own size. A width of 40 alone gives 40x10, and a height of 20
  // alone gives 20x20: the other side keeps the own size and is not scaled.
  const std::string wide = svg(R"(viewBox="0 0 20.7 10.2")", R"(<rect width="20.7" height="10.2" fill="red"/>)");
  const std::string quarters = R"(<rect width="5" height="5" fill="red"/><rect x="5" y="5" width="5" height="5" fill="blue"/>)";
  const std::vector<SizeCase> cases = {
      {"viewbox-own-size", wide, 0, 0, 20, 10, {{19, 9, kRed}}},
      {"viewbox-width-given", wide, 40, 0, 40, 10, {{0, 0, kRed}, {39, 9, kRed}}},
      {"viewbox-height-given", wide, 0, 20, 20, 20, {{19, 19, kRed}}},
      {"size-only", svg(R"(width="30" height="15")", R"(<rect width="15" height="15" fill="blue"/>)"), 0, 0, 30, 15,
       {{14, 7, kBlue}, {16, 7, kClear}}},
      {"size-only-scaled", svg(R"(width="30" height="15")", R"(<rect width="15" height="15" fill="blue"/>)"), 60, 60,
       60, 60, {{29, 59, kBlue}, {31, 0, kClear}}},
      // Own size from the view box, and the view box fills the whole buffer whatever the document
      // size says: both quarters show.
      {"size-and-viewbox-differ", svg(R"(width="20" height="20" viewBox="0 0 10 10")", quarters), 0, 0, 10, 10,
       {{0, 0, kRed}, {4, 4, kRed}, {5, 5, kBlue}, {9, 9, kBlue}, {9, 0, kClear}}},
      {"size-in-mm", svg(R"(width="20mm" height="10mm" viewBox="0 0 20 10")",
                         R"(<rect width="10" height="10" fill="red"/><rect x="10" width="10" height="10" fill="blue"/>)"),
       0, 0, 20, 10, {{0, 0, kRed}, {9, 9, kRed}, {10, 0, kBlue}, {19, 9, kBlue}}},
      {"size-in-mm-scaled", svg(R"(width="20mm" height="10mm" viewBox="0 0 20 10")",
                                R"(<rect width="10" height="10" fill="red"/><rect x="10" width="10" height="10" fill="blue"/>)"),
       40, 20, 40, 20, {{19, 19, kRed}, {20, 0, kBlue}, {39, 19, kBlue}}},
      {"size-other-proportions", svg(R"(width="40" height="10" viewBox="0 0 10 10")", quarters), 0, 0, 10, 10,
       {{0, 0, kRed}, {9, 9, kBlue}}},
      {"neither", svg("", R"(<rect width="50" height="100" fill="blue"/>)"), 0, 0, 100, 100,
       {{49, 99, kBlue}, {50, 50, kClear}}},
      {"width-only", svg(R"(width="50")", R"(<rect width="50" height="100" fill="blue"/>)"), 0, 0, 50, 100,
       {{49, 99, kBlue}}},
      {"stretched", svg(R"(viewBox="0 0 10 10")", R"(<rect width="5" height="10" fill="red"/>)"), 40, 20, 40, 20,
       {{19, 19, kRed}, {20, 0, kClear}}},
      {"percent-of-viewbox", svg(R"(width="50%" height="50%" viewBox="0 0 20 10")", R"(<rect width="20" height="10" fill="red"/>)"),
       0, 0, 20, 10, {{9, 4, kRed}, {19, 9, kRed}}},
      {"units", svg(R"(width="1in" height="72pt")", ""), 0, 0, 96, 96, {{0, 0, kClear}}},
      // Absolute units inside the drawing are at 96 dots per inch, as the document size is.
      {"units-inside", svg(R"(width="100" height="100")",
                           R"(<rect width="1in" height="0.5in" fill="red"/><rect y="50" width="2.54cm" height="12.7mm" fill="blue"/>)"
                           R"(<rect x="97" width="72pt" height="6pc" fill="blue"/>)"),
       0, 0, 100, 100, {{95, 47, kRed}, {96, 0, kClear}, {95, 97, kBlue}, {96, 50, kClear}, {0, 48, kClear}}},
  };
  // A few worked cases follow. "size-in-mm" is 20x10 from its view box, not from the millimetres.
  // "units-inside" draws 1in as 96 pixels (red to x 95, clear at 96), 0.5in as 48, and 6pc as 96
  // from y 0. This leaves column 96 clear between the red and the blue at x 97.
  for (const auto& c : cases) {
    const Rgba image = render(c.name, c.text, c.width, c.height);
    EXPECT_EQ(image.width, c.want_width) << c.name;
    EXPECT_EQ(image.height, c.want_height) << c.name;
    // Probes are skipped when the size is wrong, because they could read outside the pixels.
    if (image.width != c.want_width || image.height != c.want_height) continue;
    for (const auto& p : c.probes) EXPECT_EQ(colour_at(image, p.x, p.y), p.colour) << c.name << " at " << p.x << "," << p.y;
  }
}

TEST(SvgRender, BuffersWithoutPixelsOrAboveTheLimitsAreRefusedWithTheirSize) {
  // A 0.5-unit-wide view box truncates to 0 pixels wide. 40000 is above the 32767 side limit.
  // 20000 x 20000 is 400 million pixels, above 268435456.
  const struct {
    std::string text;
    std::uint32_t width, height;
    std::string message;
  } cases[] = {
      {svg(R"(viewBox="0 0 0.5 10")", ""), 0, 0, "Cannot create a writable pixel buffer of 0x10 pixels"},
      {svg(R"(viewBox="0 0 10 10")", ""), 40000, 10,
       "Cannot create a writable pixel buffer of 40000x10 pixels: a side is above 32767 pixels"},
      {svg(R"(viewBox="0 0 10 10")", ""), 20000, 20000,
       "Cannot create a writable pixel buffer of 20000x20000 pixels: more than 268435456 pixels"},
      {svg(R"(width="4294967295" height="4294967295")", ""), 0, 0,
       "Cannot create a writable pixel buffer of 4294967295x4294967295 pixels: a side is above 32767 pixels"},
  };
  for (const auto& c : cases) {
    auto png = svg_to_png(c.text, c.width, c.height);
    ASSERT_FALSE(png.ok()) << c.message;
    EXPECT_EQ(png.error(), c.message);
  }
}

TEST(SvgRender, PngIsEightBitRgbaWithStraightAlpha) {
  const Rgba opaque = render("opaque", svg(R"(width="4" height="4")", R"(<rect width="4" height="4" fill="#336699"/>)"), 0, 0);
  EXPECT_EQ(opaque.bit_depth, 8);
  EXPECT_EQ(opaque.colour_type, 6);  // RGBA even though every pixel is opaque
  EXPECT_EQ(colour_at(opaque, 2, 2), (Colour{0x33, 0x66, 0x99, 255}));

  // Straight alpha means the half-transparent orange keeps full red and a green near 128, with
  // alpha near 128. Premultiplied storage would have halved the red to about 128.
  const Rgba half = render("half-transparent",
                           svg(R"(width="4" height="4")", R"(<rect width="4" height="4" fill="#ff8000" fill-opacity="0.5"/>)"), 0, 0);
  const Colour c = colour_at(half, 1, 1);
  EXPECT_EQ(c[0], 255);
  EXPECT_NEAR(c[1], 128, 2);
  EXPECT_EQ(c[2], 0);
  EXPECT_NEAR(c[3], 128, 1);
}

bool fully_transparent(const Rgba& image) {
  // An empty image is not transparent, so a failed render cannot pass these checks.
  if (image.pixels.empty()) return false;
  // Index 3 and every fourth byte after it are the alpha bytes.
  for (std::size_t i = 3; i < image.pixels.size(); i += 4)
    if (image.pixels[i] != 0) return false;
  return true;
}

TEST(SvgRender, TextProducesNoPixels) {
  const std::string big = R"(font-size="40" x="5" y="45" fill="black" stroke="black" stroke-width="3")";
  // An author's !important on every property that could hide text.
  const std::string show_text =
      "<style>text, tspan { display: inline !important; visibility: visible !important; "
      "font-size: 40px !important; opacity: 1 !important; }</style>";
  // Each case tries a different way to get text drawn: nested tspans, a textPath, styles marked
  // !important, use of a defined text, prefixed or entity-made elements, and embedded drawings.
  const struct {
    const char* name;
    std::string text;
  } cases[] = {
      {"plain", svg(R"(width="120" height="60")", "<text " + big + ">Hello</text>")},
      {"tspan", svg(R"(width="120" height="60")", "<text " + big + "><tspan>Hel</tspan><tspan dx=\"3\">lo</tspan></text>")},
      {"text-path", svg(R"(width="120" height="60")",
                        R"(<path id="p" d="M5 40 H115"/><text )" + big + R"(><textPath href="#p">Hello</textPath></text>)")},
      {"author-style", svg(R"(width="120" height="60")",
                           "<style>text { display: inline !important; font-size: 40px; }</style><text " + big +
                               " style=\"visibility: visible !important\">Hello</text>")},
      {"used", svg(R"(width="120" height="60")", "<defs><text id=\"t\" " + big + ">Hello</text></defs><use href=\"#t\"/>")},
      // An author's !important on each property that could hide text, and on all of them.
      {"important-display", svg(R"(width="120" height="60")",
                                "<style>text { display: inline !important; }</style><text " + big + ">Hello</text>")},
      {"important-visibility", svg(R"(width="120" height="60")",
                                   "<style>text { visibility: visible !important; }</style><text " + big + ">Hello</text>")},
      {"important-font-size", svg(R"(width="120" height="60")",
                                  "<style>text { font-size: 40px !important; }</style><text " + big + ">Hello</text>")},
      {"important-opacity", svg(R"(width="120" height="60")",
                                "<style>text { opacity: 1 !important; }</style><text " + big + ">Hello</text>")},
      {"filtered", svg(R"(width="120" height="60")", show_text +
                       R"x(<filter id="f" filterUnits="userSpaceOnUse" x="0" y="0" width="120" height="60"><feFlood flood-color="red"/></filter>)x"
                       "<text filter=\"url(#f)\" " + big + ">Hello</text>")},
      {"prefixed", svg(R"(xmlns:s="http://www.w3.org/2000/svg" width="120" height="60")", show_text +
                       R"x(<filter id="f" filterUnits="userSpaceOnUse" x="0" y="0" width="120" height="60"><feFlood flood-color="red"/></filter>)x"
                       "<s:text\nfilter=\"url(#f)\" " + big + ">Hello</s:text >")},
      {"from-an-entity", "<!DOCTYPE svg [<!ENTITY t '<text filter=\"url(#f)\" " + big + ">Hello</text>'>]><svg " + kNs +
                             R"x( width="120" height="60">)x" + show_text +
                             R"x(<filter id="f" filterUnits="userSpaceOnUse" x="0" y="0" width="120" height="60"><feFlood flood-color="red"/></filter>&t;</svg>)x"},
      {"important-all", svg(R"(width="120" height="60")", show_text + "<text " + big + "><tspan>Hel</tspan>lo</text>")},
      // Tags that only the parser spells out, and drawings inside the drawing.
      {"character-references", "<!DOCTYPE svg [<!ENTITY t '&#60;text font-size=\"40\" x=\"5\" y=\"45\">Hello&#60;/text>'>]>"
                               "<svg " + kNs + R"x( width="120" height="60">&t;</svg>)x"},
      {"embedded-drawing", svg(R"(width="120" height="60")",
                               R"(<image width="120" height="60" href="data:image/svg+xml;base64,)" +
                                   base64(svg(R"(width="120" height="60")", "<text " + big + ">Hello</text>")) + R"("/>)")},
      {"embedded-for-the-image-loaders", svg(R"(width="120" height="60")",
                               R"(<image width="120" height="60" href="data:image/svg;base64,)" +
                                   base64(svg(R"(width="120" height="60")", "<text " + big + ">Hello</text>")) + R"("/>)")},
  };
  // Each case must render with every alpha byte zero.
  for (const auto& c : cases) EXPECT_TRUE(fully_transparent(render(std::string("text-") + c.name, c.text, 0, 0))) << c.name;

  // The same drawing with a shape does draw, so the checks above are not vacuous.
  EXPECT_FALSE(fully_transparent(render("text-beside-a-shape",
                                        svg(R"(width="120" height="60")", "<rect width=\"5\" height=\"5\"/><text " + big + ">Hello</text>"),
                                        0, 0)));
}

// A loopback listener that tells whether anyone connected.
class Listener {
 public:
  Listener() {
    // Errors from socket, bind, listen and getsockname are not checked.
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    // The port is left at 0, so the system picks a free loopback port, and getsockname reads it
    // back.
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    ::listen(fd_, 4);
    socklen_t len = sizeof addr;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
  }
  ~Listener() { ::close(fd_); }
  int port() const { return port_; }
  // A pending connection on a listening socket shows as POLLIN. The zero timeout makes this an
  // instant look. Nothing is ever accepted, so a connection stays visible.
  bool connected() const {
    pollfd p{fd_, POLLIN, 0};
    return ::poll(&p, 1, 0) > 0;
  }

 private:
  int fd_ = -1;
  int port_ = 0;
};

TEST(SvgRender, ResourcesOutsideTheDocumentAreNeverRead) {
  qmtest::TempDir dir;
  auto red = svg_to_png(svg(R"(width="10" height="10")", R"(<rect width="10" height="10" fill="red"/>)"), 0, 0);
  ASSERT_TRUE(red.ok());
  dir.write("red.png", red->png);
  dir.write("shape.svg", svg("", R"(<rect id="r" width="40" height="40" fill="red"/>)"));
  dir.write("style.css", "#probe { fill: red !important; }");
  Listener listener;
  const std::string d = dir.path().string();
  const std::string http = "http://127.0.0.1:" + std::to_string(listener.port());
  // The document refers to local files in every form used here: a file URL, an absolute path
  // through xlink:href, a relative name, a CSS @import, and use of an external shape. It also
  // refers to two loopback HTTP addresses.
  const std::string text = svg(R"(xmlns:xi="http://www.w3.org/2001/XInclude" width="40" height="40")",
                               "<style>@import url(\"file://" + d + "/style.css\");</style>"
                               "<image href=\"file://" + d + "/red.png\" width=\"10\" height=\"10\"/>"
                               "<image xlink:href=\"" + d + "/red.png\" x=\"10\" width=\"10\" height=\"10\"/>"
                               "<image href=\"red.png\" x=\"20\" width=\"10\" height=\"10\"/>"
                               "<image href=\"" + http + "/red.png\" x=\"30\" width=\"10\" height=\"10\"/>"
                               "<use href=\"file://" + d + "/shape.svg#r\"/>"
                               "<use href=\"" + http + "/shape.svg#r\"/>"
                               "<rect id=\"probe\" y=\"30\" width=\"40\" height=\"10\" fill=\"blue\"/>");
  const Rgba image = render("external-resources", text, 0, 0);
  ASSERT_EQ(image.width, 40u);
  // Every resource would have landed in rows 0 to 29, so all of them must be transparent there.
  for (std::uint32_t y = 0; y < 30; ++y)
    for (std::uint32_t x = 0; x < 40; ++x) ASSERT_EQ(image.at(x, y)[3], 0) << x << "," << y;
  // The probe stays blue, so the imported rule that would make it red was not applied.
  EXPECT_EQ(colour_at(image, 20, 35), kBlue);
  EXPECT_FALSE(listener.connected());

  // An XInclude of a local file either fails the parse or renders without the file's text.
  dir.write("secret.txt", "secret");
  // One include asks for the secret as text inside a text element, the other for the shape
  // drawing.
  auto included = svg_to_png(svg(R"(xmlns:xi="http://www.w3.org/2001/XInclude" width="40" height="40")",
                                 "<text x=\"0\" y=\"20\"><xi:include href=\"file://" + d +
                                     "/secret.txt\" parse=\"text\"/></text><xi:include href=\"file://" + d + "/shape.svg\"/>"),
                             0, 0);
  // Both outcomes are accepted, but a render that draws anything fails.
  if (included.ok()) {
    EXPECT_TRUE(fully_transparent(decode_png(included->png)));
  }
}

TEST(SvgRender, BadDocumentsFailWithTheParsersText) {
  // 100000 nested groups, which the parser is expected to refuse with a message mentioning depth.
  std::string deep = "<svg " + kNs + " width=\"10\" height=\"10\">";
  for (int i = 0; i < 100000; ++i) deep += "<g>";
  deep += "<rect width=\"5\" height=\"5\"/>";
  for (int i = 0; i < 100000; ++i) deep += "</g>";
  deep += "</svg>";

  const struct {
    const char* name;
    std::string text;
    const char* message_part;
  } cases[] = {
      {"empty", "", "XML"},
      {"not xml", "not an svg", "Start tag expected"},
      {"not utf-8", "<svg " + kNs + "><text>\xff\xfe</text></svg>", "UTF-8"},
      {"unclosed", "<svg " + kNs + "><rect>", "XML"},
      {"deep nesting", deep, "depth"},
  };
  // Only part of each message is checked, since the exact wording is the parser's own.
  for (const auto& c : cases) {
    auto png = svg_to_png(c.text, 10, 10);
    ASSERT_FALSE(png.ok()) << c.name;
    EXPECT_NE(png.error().find(c.message_part), std::string::npos) << c.name << ": " << png.error();
  }
}

TEST(SvgRender, ExponentialReferencesEndWithoutExhaustingTheMachine) {
  // Each level uses the one below ten times: 10^8 shapes if nothing stopped it.
  std::string body = R"(<defs><rect id="l0" width="1" height="1"/>)";
  for (int level = 1; level <= 8; ++level) {
    body += "<g id=\"l" + std::to_string(level) + "\">";
    for (int i = 0; i < 10; ++i) body += "<use href=\"#l" + std::to_string(level - 1) + "\"/>";
    body += "</g>";
  }
  body += R"(</defs><use href="#l8"/>)";
  auto png = svg_to_png(svg(R"(width="10" height="10")", body), 0, 0);
  ASSERT_FALSE(png.ok());
  // The renderer stops on the number of referenced elements, and that phrase must reach the error.
  EXPECT_NE(png.error().find("referenced elements"), std::string::npos) << png.error();
}

}  // namespace

namespace {

// A PNG whose header declares the size; its pixel data is left out (an empty IDAT chunk).
std::string png_header(std::uint32_t width, std::uint32_t height) {
  // Only the header and an empty IDAT chunk follow the signature, so a 30000x30000 declaration
  // costs a few dozen bytes.
  std::string png("\x89PNG\r\n\x1a\n", 8);
  // Chunk lengths, sizes and checksums are written big-endian.
  const auto be32 = [&](std::uint32_t v) {
    for (int shift = 24; shift >= 0; shift -= 8) png.push_back(static_cast<char>(v >> shift));
  };
  const auto chunk = [&](std::string_view type, const std::string& data) {
    be32(static_cast<std::uint32_t>(data.size()));
    const std::size_t start = png.size();
    png += type;
    png += data;
    // A bitwise CRC-32 over the chunk type and data, inverted at the end, as PNG chunks carry. The
    // length field is not covered, so start is taken after it.
    std::uint32_t crc = 0xffffffffu;
    for (std::size_t i = start; i < png.size(); ++i) {
      crc ^= static_cast<std::uint8_t>(png[i]);
      for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xedb88320u & (0u - (crc & 1u)));
    }
    be32(~crc);
  };
  std::string ihdr;
  for (std::uint32_t v : {width, height})
    for (int shift = 24; shift >= 0; shift -= 8) ihdr.push_back(static_cast<char>(v >> shift));
  ihdr += std::string("\x08\x06\x00\x00\x00", 5);
  chunk("IHDR", ihdr);
  chunk("IDAT", "");
  return png;
}

std::string base64(std::string_view bytes) {
  static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  // Every three input bytes become four characters, and a short final group is padded with '='.
  // For example, "M" (0x4D) gives v = 0x4D0000, index 19 is 'T' and index 16 is 'Q', so the result
  // is "TQ==".
  for (std::size_t i = 0; i < bytes.size(); i += 3) {
    std::uint32_t v = static_cast<std::uint8_t>(bytes[i]) << 16;
    if (i + 1 < bytes.size()) v |= static_cast<std::uint8_t>(bytes[i + 1]) << 8;
    if (i + 2 < bytes.size()) v |= static_cast<std::uint8_t>(bytes[i + 2]);
    out += kAlphabet[v >> 18];
    out += kAlphabet[(v >> 12) & 63];
    out += i + 1 < bytes.size() ? kAlphabet[(v >> 6) & 63] : '=';
    out += i + 2 < bytes.size() ? kAlphabet[v & 63] : '=';
  }
  return out;
}

// A document whose internal subset declares `name` with `size` bytes of text, used `uses` times.
std::string with_entity(std::size_t size, int uses) {
  // The internal subset opens with a comment holding "] >", so a check has to skip comments to
  // find where the subset really ends. The small entity supplies the rect's fill.
  std::string text = "<?xml version=\"1.0\"?><!DOCTYPE svg [<!-- a comment ] > --><!ENTITY big \"" + std::string(size, 'x') +
                     "\"><!ENTITY small \"#f00\">]><svg " + kNs + " width=\"10\" height=\"10\">";
  text += "<rect width=\"10\" height=\"10\" fill=\"&small;\"/>";
  // The total expansion is size times uses. For example, 64 KiB × 20 = 1310720 bytes, above the
  // 1048576 limit, while 1000 × 20 = 20000 stays below it.
  for (int i = 0; i < uses; ++i) text += "<desc>&big;</desc>";
  return text + "</svg>";
}

std::string fmt_hex(unsigned char c) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  // The high nibble comes first, in upper-case hex: 0x89 gives "%89".
  return {'%', kDigits[c >> 4], kDigits[c & 15]};
}

// Every byte as %XX.
std::string percent_encoded(std::string_view bytes) {
  std::string out;
  for (unsigned char c : bytes) out += fmt_hex(c);
  return out;
}

}  // namespace

TEST(SvgRender, HostileDrawingsFailWithAShortTextAndThisProcessGoesOn) {
  // A convolution kernel that the SVG library panics on.
  std::string kernel;
  // 21 × 21 = 441 kernel values, separated by single spaces.
  for (int i = 0; i < 21 * 21; ++i) kernel += i ? " 1" : "1";
  const std::string convolve =
      svg(R"(width="40" height="40")", R"(<filter id="f"><feConvolveMatrix order="21" kernelMatrix=")" + kernel +
                                           R"x("/></filter><rect width="40" height="40" fill="red" filter="url(#f)"/>)x");
  // The embedded PNG declares 30000x30000 but carries no pixel data.
  const std::string huge_image = svg(R"(width="10" height="10")", R"(<image width="10" height="10" href="data:image/png;base64,)" +
                                                                     base64(png_header(30000, 30000)) + R"("/>)");
  const struct {
    const char* name;
    std::string text;
    const char* message_part;
  } cases[] = {
      {"library panic", convolve, "SVG rendering failed: the renderer ended abnormally"},
      {"one large entity used often", with_entity(64 * 1024, 20), "The document's entities expand to more than 1048576 bytes"},
      {"embedded image above the pixel limit", huge_image,
       "An embedded image of 30000x30000 pixels is above the limit of 268435456 pixels"},
  };
  for (const auto& c : cases) {
    auto png = svg_to_png(c.text, 0, 0);
    ASSERT_FALSE(png.ok()) << c.name;
    EXPECT_NE(png.error().find(c.message_part), std::string::npos) << c.name << ": " << png.error();
    // Each message must name the cause within 200 characters and not carry a long dump.
    EXPECT_LT(png.error().size(), 200u) << c.name;
  }
}

// Documents that expand or embed far beyond the limits once read as the parser and the SVG library
// read them, each written so that a look at the raw bytes would miss it.
TEST(SvgRender, ChecksBeforeDrawingReadTheDocumentAsTheParserDoes) {
  const std::string kExpansion = "The document's entities expand to more than 1048576 bytes";
  const std::string kImage = "An embedded image of 30000x30000 pixels is above the limit of 268435456 pixels";
  // `a` is 10 KB, `b` uses it 100 times (1 MB), the drawing uses `b` 1,000 times: 1 GB.
  const std::string a = "<!ENTITY a \"" + std::string(10000, 'x') + "\">";
  std::string b = "<!ENTITY b \"", b_by_reference = "<!ENTITY b \"";
  // &#38; is the ampersand. In b_by_reference, the parser turns it into a literal "&a;" when the
  // entity is declared, which makes it a real reference when b is used.
  for (int i = 0; i < 100; ++i) b += "&a;", b_by_reference += "&#38;a;";
  b += "\">", b_by_reference += "\">";
  std::string uses;
  // 1000 uses of b, each expanding to 100 × 10000 bytes.
  for (int i = 0; i < 1000; ++i) uses += "<desc>&b;</desc>";
  const auto with_subset = [&](const std::string& before, const std::string& subset, const std::string& body) {
    return before + "<!DOCTYPE svg [" + subset + "]><svg " + kNs + " width=\"10\" height=\"10\">" + body + "</svg>";
  };
  const std::string huge_png = png_header(30000, 30000);
  const auto image = [&](const std::string& href) {
    return svg(R"(width="10" height="10")", R"(<image width="10" height="10" href=")" + href + R"("/>)");
  };
  std::string laughs = "<?xml version=\"1.0\"?><!DOCTYPE svg [<!ENTITY a \"aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa\">";
  // Each entity from b to k holds ten references to the one before it, so k stands for 10^10
  // copies of a.
  for (char e = 'b'; e <= 'k'; ++e) {
    laughs += std::string("<!ENTITY ") + e + " \"";
    for (int i = 0; i < 10; ++i) laughs += std::string("&") + static_cast<char>(e - 1) + ";";
    laughs += "\">";
  }
  laughs += "]><svg " + kNs + " width=\"10\" height=\"10\"><text>&k;</text></svg>";
  const struct {
    const char* name;
    std::string text;
    std::string message;
  } cases[] = {
      {"billion laughs", laughs, kExpansion},
      {"entities through a second level", with_subset("", a + b, uses), kExpansion},
      {"entities through character references", with_subset("", a + b_by_reference, uses), kExpansion},
      {"doctype after a comment holding one", with_subset("<!-- <!DOCTYPE svg []> -->", a + b, uses), kExpansion},
      {"doctype after an instruction holding one",
       with_subset("<?xml version=\"1.0\"?><?note <!DOCTYPE svg []> ?>\n", a + b, uses), kExpansion},
      {"entities in an attribute's default", with_subset("", a + b + "<!ATTLIST rect class CDATA \"&b;&b;\">", ""),
       kExpansion},
      {"image percent-encoded", image("data:image/png," + percent_encoded(huge_png)), kImage},
      {"image base64 percent-encoded", image("data:image/png;base64," + percent_encoded(base64(huge_png))), kImage},
      {"image behind a character reference", image("&#100;ata:image/png;base64," + base64(huge_png)), kImage},
      {"image with svg among its media type's parameters", image("data:image/png;x-svg=1;base64," + base64(huge_png)),
       kImage},
      {"image in an embedded drawing",
       image("data:image/svg+xml;base64," + base64(image("data:image/png;base64," + base64(huge_png)))), kImage},
      {"image in a gzip-compressed embedded drawing",
       image("data:image/svg+xml;base64," + base64(qmtest::run({"gzip", "-c"}, image("data:image/png;base64," + base64(huge_png))).out)),
       kImage},
      {"image from entities", with_subset("", "<!ENTITY d 'da'><!ENTITY t 'ta:image/png;base64,'>",
                                          "<image width=\"10\" height=\"10\" href=\"&d;&t;" + base64(huge_png) + "\"/>"),
       kImage},
      {"image in a style's url()", svg(R"(width="10" height="10")",
                                       "<style>rect { fill: URL(&#100;ata:image/svg+xml;base64," +
                                           base64(image("data:image/png;base64," + base64(huge_png))) + "#r); }</style>"),
       kImage},
  };
  for (const auto& c : cases) {
    auto png = svg_to_png(c.text, 0, 0);
    // A case that draws fails by itself and moves on, since there is no error text to compare.
    if (png.ok()) {
      ADD_FAILURE() << c.name << ": drawn";
      continue;
    }
    EXPECT_EQ(png.error(), c.message) << c.name;
  }
}

TEST(SvgRender, EntitiesAndEmbeddedImagesWithinTheLimitsDraw) {
  // A 4x4 red PNG is made by the renderer itself to embed below.
  auto red = svg_to_png(svg(R"(width="4" height="4")", R"(<rect width="4" height="4" fill="red"/>)"), 0, 0);
  ASSERT_TRUE(red.ok()) << red.error();
  const struct {
    const char* name;
    std::string text;
  } cases[] = {
      {"entities", with_entity(1000, 20)},
      {"embedded image", svg(R"(width="10" height="10")", R"(<image width="10" height="10" href="data:image/png;base64,)" +
                                                              base64(red->png) + R"("/>)")},
      {"percent-encoded image", svg(R"(width="10" height="10")", R"(<image width="10" height="10" href="data:image/png,)" +
                                                                     percent_encoded(red->png) + R"("/>)")},
      {"embedded drawing", svg(R"(width="10" height="10")",
                               R"(<image width="10" height="10" href="data:image/svg+xml;base64,)" +
                                   base64(svg(R"(width="4" height="4")", R"(<rect width="4" height="4" fill="red"/>)")) + R"("/>)")},
      {"entities through levels", "<!DOCTYPE svg [<!ENTITY r 'r'><!ENTITY red '&#38;r;ed'>]><svg " + kNs +
                                      " width=\"10\" height=\"10\"><rect width=\"10\" height=\"10\" fill=\"&red;\"/></svg>"},
  };
  for (const auto& c : cases) {
    const Rgba image = render(std::string("within-limits-") + c.name, c.text, 0, 0);
    ASSERT_EQ(image.width, 10u) << c.name;
    // Every case must render at 10 pixels wide with red at the centre.
    EXPECT_EQ(colour_at(image, 5, 5), kRed) << c.name;
  }
}

TEST(SvgRender, ADrawingThatTakesTooLongIsStopped) {
  // A morphology filter of this radius takes hours over this area: the call answers only because
  // the helper is stopped, and it leaves no process behind.
  const std::string slow = svg(R"(width="4000" height="4000")",
                               R"(<filter id="f"><feMorphology radius="1900"/></filter>)"
                               R"x(<rect width="4000" height="4000" fill="red" filter="url(#f)"/>)x");
  // The 500 ms limit is set back to 0 before any assertion, so a failed assertion cannot leave the
  // short limit in place for later tests.
  thelib::svg::set_render_time_limit_for_tests(std::chrono::milliseconds(500));
  auto png = svg_to_png(slow, 0, 0);
  thelib::svg::set_render_time_limit_for_tests(std::chrono::milliseconds(0));
  ASSERT_FALSE(png.ok());
  EXPECT_EQ(png.error(), "SVG rendering was stopped after 0.5 seconds");
  // The stopped helper has been waited for and leaves no child process.
  EXPECT_TRUE(qmtest::children().empty());
}

TEST(SvgRender, SwitchChoosesEnglishWhateverTheLocale) {
  // The previous value is copied, because the pointer from getenv may not survive the setenv
  // below.
  const char* saved = std::getenv("LANGUAGE");
  const std::string before = saved ? saved : "";
  ::setenv("LANGUAGE", "de", 1);
  const Rgba image = render("switch-language",
                            svg(R"(width="10" height="10")",
                                R"(<switch><rect systemLanguage="de" width="10" height="10" fill="blue"/>)"
                                R"(<rect systemLanguage="en" width="10" height="10" fill="red"/></switch>)"),
                            0, 0);
  // LANGUAGE is restored before the checks, so a failing check cannot leave "de" set for later
  // tests.
  if (saved) ::setenv("LANGUAGE", before.c_str(), 1);
  else ::unsetenv("LANGUAGE");
  ASSERT_EQ(image.width, 10u);
  EXPECT_EQ(colour_at(image, 5, 5), kRed);
}

// The render helper's limits: what a drawing really uses, how long it takes, how many draw at once,
// and where the helper is found.
namespace {

namespace fs = std::filesystem;

// A drawing of `results` named filter results on a side × side canvas. Each result is a surface of
// the whole canvas; `touched` fills each with an offset copy of a full-canvas rectangle, else each
// writes only an 8-pixel square, so most of the reserved memory is never used.
std::string filter_results(int results, int side, bool touched) {
  const std::string s = std::to_string(side);
  std::string primitives, merge;
  for (int i = 0; i < results; ++i) {
    const std::string r = "r" + std::to_string(i);
    // The touched form offsets the full red rectangle by 0 to 4 pixels, writing almost every
    // pixel. The other form floods an 8-pixel square at a position and colour derived from i.
    if (touched)
      primitives += "<feOffset in=\"SourceGraphic\" dx=\"" + std::to_string(i % 5) + "\" result=\"" + r + "\"/>";
    else
      primitives += "<feFlood x=\"" + std::to_string(i * 7 % side) + "\" y=\"" + std::to_string(i * 13 % side) +
                    "\" width=\"8\" height=\"8\" flood-color=\"#" + fmt::format("{:06x}", (i * 2654435761u) % 0xffffff) +
                    "\" result=\"" + r + "\"/>";
    // Only the last eight results are merged, but every result is still computed and stored.
    if (i >= results - 8) merge += "<feMergeNode in=\"" + r + "\"/>";
  }
  return svg("width=\"" + s + "\" height=\"" + s + "\"",
             "<filter id=\"f\" filterUnits=\"userSpaceOnUse\" x=\"0\" y=\"0\" width=\"" + s + "\" height=\"" + s + "\">" +
                 primitives + "<feMerge>" + merge + "</feMerge></filter><rect width=\"" + s + "\" height=\"" + s +
                 "\" fill=\"" + (touched ? "red" : "none") + "\" filter=\"url(#f)\"/>");
}

// Sets a smaller memory budget for one test.
class MemoryBudget {
 public:
  // 0 is passed on destruction, so the smaller budget ends with the object even when an assertion
  // returns early.
  explicit MemoryBudget(std::uint64_t bytes) { thelib::svg::set_render_memory_budget_for_tests(bytes); }
  ~MemoryBudget() { thelib::svg::set_render_memory_budget_for_tests(0); }
};

constexpr std::uint64_t kMiB = 1 << 20;

}  // namespace

// Each result costs side × side × 4 bytes: 64 MiB at 4096, so 80 results reserve 5 GiB. 200 × 16
// MiB and 1000 × 4 MiB reserve about 3 to 4 GiB.
TEST(SvgRenderHelper, DrawingsThatReserveFarMoreThanTheyUseDrawLikeTheRendererInProcess) {
  // Some GiB of surfaces reserved, a few MiB of them written.
  const struct {
    int results, side;
  } cases[] = {{80, 4096}, {200, 2048}, {1000, 1024}};
  for (const auto& c : cases) {
    const std::string name = std::to_string(c.results) + " results at " + std::to_string(c.side);
    const std::string text = filter_results(c.results, c.side, false);
    // svg_to_png goes through the helper, and render_in_process draws in this process, so the two
    // outputs can be compared.
    auto helper = svg_to_png(text, 0, 0);
    ASSERT_TRUE(helper.ok()) << name << ": " << helper.error();
    auto in_process = thelib::svg::render_in_process(text, 0, 0);
    ASSERT_TRUE(in_process.ok()) << name << ": " << in_process.error();
    const Rgba ours = decode_png(helper->png), want = decode_png(in_process->png);
    ASSERT_EQ(ours.width, static_cast<std::uint32_t>(c.side)) << name;
    // The pixels must match byte for byte, and the non-transparent check keeps this from being a
    // comparison of two empty images.
    EXPECT_TRUE(ours.pixels == want.pixels) << name;
    EXPECT_FALSE(fully_transparent(ours)) << name;
  }
}

TEST(SvgRenderHelper, ADrawingThatUsesMoreThanTheBudgetIsStoppedWithTheHelpersSentence) {
  // Each result is 64 MiB, written whole: far above the budget before the drawing ends.
  const MemoryBudget budget(256 * kMiB);
  // 12 touched results of 64 MiB each come to 768 MiB, three times the 256 MiB budget.
  auto png = svg_to_png(filter_results(12, 4096, true), 0, 0);
  ASSERT_FALSE(png.ok());
  // The error must be exactly the helper's own sentence, not a generic failure.
  EXPECT_EQ(png.error(), thelib::svg::kNeedsTooMuchMemory);
  EXPECT_TRUE(qmtest::children().empty());
}

TEST(SvgRenderHelper, ConcurrentDrawingsTakeTurnsAndTogetherStayWithinTheirBudgets) {
  constexpr std::uint64_t kBudget = 192 * kMiB;
  // What a helper can add between two looks at its memory, on top of its budget.
  constexpr std::uint64_t kOvershoot = 128 * kMiB;
  const MemoryBudget budget(kBudget);
  const std::string hostile = filter_results(12, 4096, true);
  std::atomic<bool> done{false};
  // Both maxima are written only by the sampler thread and read after it is joined.
  std::size_t most_helpers = 0;
  std::uint64_t most_resident = 0;
  std::thread sampler([&] {
    while (!done) {
      const auto pids = qmtest::children();
      std::uint64_t resident = 0;
      // Resident memory is summed over every child process alive at that moment, sampled every 2
      // ms.
      for (pid_t pid : pids) resident += thelib::process::resident_bytes(pid);
      most_helpers = std::max(most_helpers, pids.size());
      most_resident = std::max(most_resident, resident);
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  });
  // Each render thread writes its own slot in errors.
  std::vector<std::string> errors(8);
  std::vector<std::thread> renders;
  for (auto& error : errors)
    renders.emplace_back([&] {
      auto png = svg_to_png(hostile, 0, 0);
      error = png.ok() ? "drawn" : png.error();
    });
  for (auto& t : renders) t.join();
  done = true;
  sampler.join();
  // All eight hostile drawings must end with the memory sentence, whether they ran at once or
  // waited their turn.
  for (const auto& error : errors) EXPECT_EQ(error, thelib::svg::kNeedsTooMuchMemory);
  // The figure the README gives.
  EXPECT_EQ(most_helpers, 3u);
  // The bound is 3 × (192 + 128) MiB = 960 MiB, that is, three helpers, each at its budget plus
  // the overshoot.
  EXPECT_LE(most_resident, 3 * (kBudget + kOvershoot));
  std::printf("at most %zu helpers at once, %.0f MiB resident together\n", most_helpers,
              static_cast<double>(most_resident) / kMiB);
}

namespace {

// Whether `condition` held within a generous limit, looked at every millisecond.
bool holds_soon(const std::function<bool()>& condition) {
  // The 60-second limit only bounds a hung test. A condition that already holds returns at once.
  const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!condition()) {
    if (std::chrono::steady_clock::now() > limit) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

}  // namespace

TEST(SvgRenderHelper, WaitingDrawingsAreServedInTheOrderTheyCame) {
  using thelib::svg::RenderPlace;
  // Every place is taken here, so whatever comes waits.
  std::vector<std::unique_ptr<RenderPlace>> held;
  // This thread holds every place, so each call below blocks.
  for (unsigned i = 0; i < thelib::svg::kMaxConcurrentRenders; ++i) held.push_back(std::make_unique<RenderPlace>());
  constexpr int kWaiting = 16;
  std::mutex mutex;
  std::vector<int> served;
  const auto serve = [&](int i) {
    const std::lock_guard lock(mutex);
    served.push_back(i);
  };
  std::vector<std::thread> waiting;
  for (int i = 0; i < kWaiting; ++i) {
    if (i + 1 < kWaiting) {
      // Noted while the place is held: the next can only have its turn after.
      waiting.emplace_back([&, i] {
        // The constructor waits for a free place, and the place is held until serve has noted i.
        const RenderPlace place;
        serve(i);
      });
    } else {
      // A drawing comes last, so nothing can overtake it once it is drawn.
      waiting.emplace_back([&, i] {
        // The final waiter is a real drawing, which has to wait for a place in the same queue.
        auto png = svg_to_png(svg(R"(width="4" height="4")", R"(<rect width="4" height="4" fill="red"/>)"), 0, 0);
        EXPECT_TRUE(png.ok()) << png.error();
        serve(i);
      });
    }
    // The next comes only once this one waits.
    if (!holds_soon([&] { return RenderPlace::waiting() == static_cast<std::size_t>(i + 1); })) {
      ADD_FAILURE() << "call " << i << " did not wait for a place";
      // Launching stops at the first call that does not wait, and the threads started so far are
      // still joined below.
      break;
    }
  }
  {
    const std::lock_guard lock(mutex);
    // While every place is held, no waiter has got through.
    EXPECT_TRUE(served.empty());
  }
  // One place comes free, and they pass through it one at a time.
  held.pop_back();
  // One place freed is enough for all of them, since each releases its place when its scope ends.
  for (auto& t : waiting) t.join();
  std::vector<int> in_order(waiting.size());
  std::iota(in_order.begin(), in_order.end(), 0);
  // The expected order is 0 to 15, the order in which the calls started waiting.
  EXPECT_EQ(served, in_order);
}

namespace {

// The command harness from an install folder of its own, answering one batch line at a time.
class Harness {
 public:
  explicit Harness(const fs::path& exe) {
    int in[2], out[2];
    // Close-on-exec keeps these descriptors out of any other process spawned meanwhile.
    EXPECT_EQ(::pipe2(in, O_CLOEXEC), 0);
    EXPECT_EQ(::pipe2(out, O_CLOEXEC), 0);
    auto started = thelib::process::spawn({.program = exe.string(), .arguments = {"batch"}, .stdin_fd = in[0], .stdout_fd = out[1]});
    ::close(in[0]);
    ::close(out[1]);
    // This process closes the child's pipe ends, so its own ends see end-of-file once the child
    // exits.
    EXPECT_TRUE(started.ok()) << started.error();
    pid_ = started.ok() ? *started : -1;
    to_ = in[1];
    // The read end is wrapped in a FILE so that getline can read one reply line.
    from_ = ::fdopen(out[0], "r");
  }
  ~Harness() {
    ::close(to_);
    // to_ is closed first, so the child sees end of input and exits before waitpid waits for it.
    std::fclose(from_);
    int status;
    if (pid_ > 0) ::waitpid(pid_, &status, 0);
  }
  std::string call(const std::string& action, const nlohmann::json& params) {
    // One request per line: a JSON array of "action_call", the action, and the parameters dumped
    // to a string.
    const std::string line = nlohmann::json::array({"action_call", action, params.dump()}).dump() + "\n";
    EXPECT_TRUE(thelib::write_all(to_, line).ok());
    char* reply = nullptr;
    std::size_t size = 0;
    // A read that gets nothing, or reaches end-of-file, answers an empty reply, which fails the
    // caller's checks.
    const ssize_t n = ::getline(&reply, &size, from_);
    std::string text = n > 0 ? std::string(reply, static_cast<std::size_t>(n)) : "";
    std::free(reply);
    return text;
  }

 private:
  pid_t pid_ = -1;
  int to_ = -1;
  FILE* from_ = nullptr;
};

}  // namespace

TEST(SvgRenderHelper, DrawingsGoOnAfterAnUpdateExchangedAndRemovedTheInstallFolder) {
  qmtest::TempDir dir;
  const fs::path installed = dir / "app", update = dir / "update";
  // Both folders get copies of the command program and of the render helper.
  for (const fs::path& folder : {installed, update}) {
    fs::create_directories(folder);
    for (const char* program : {"quillmarsh-ipc", thelib::svg::kRenderHelperName})
      fs::copy_file(qmtest::binary(program), folder / program);
  }
  const std::string in = dir.write("in.svg", svg(R"(width="12" height="8")", R"(<rect width="12" height="8" fill="red"/>)")).string();
  const auto params = [&](const char* out) { return nlohmann::json{{"input_file", in}, {"output_file", (dir / out).string()}}; };
  Harness harness(installed / "quillmarsh-ipc");
  // The first drawing, before the swap, must succeed.
  ASSERT_NE(harness.call("file.svg_to_png", params("before.png")).find("\"ok\""), std::string::npos);

  // What an update does while the program runs: the folders change places, the old one goes.
  ASSERT_EQ(::renameat2(AT_FDCWD, installed.c_str(), AT_FDCWD, update.c_str(), RENAME_EXCHANGE), 0) << std::strerror(errno);
  // After the exchange, the folder the running program was started from sits at the update path,
  // and it is removed here.
  fs::remove_all(update);

  // The same running program must still draw after its install folder is gone.
  const std::string reply = harness.call("file.svg_to_png", params("after.png"));
  EXPECT_NE(reply.find("\"ok\""), std::string::npos) << reply;
  // The file written after the swap decodes to the document's 12-pixel width.
  EXPECT_EQ(decode_png(qmtest::read_file(dir / "after.png")).width, 12u);
}
