/*
 * Builds the compiled-in AppContext. The package version is parsed as a semantic version, and the
 * fixed identity strings, one window description and the updater plugin config are filled in. A
 * 32×32 RGBA window icon is drawn in code, and the asset table pointer is set. In builds with a
 * development server its address is validated first. parse_number and valid_identifiers exist only
 * to serve parse_semver.
 */
#include "shell/context.h"

#include <cmath>

#include <glib.h>

#include "shell/build_settings.h"
#include "thelib/net/release.h"
#include "thelib/platform/sys.h"


namespace shell {
namespace {

bool parse_number(const std::string& text, std::uint64_t& out) {
  // Leading zeros are refused, but "0" itself is accepted. At most 19 digits keep out * 10 + digit
  // inside uint64, since 9999999999999999999 is below 2^64.
  if (text.empty() || (text.size() > 1 && text[0] == '0') || text.size() > 19) return false;
  out = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    out = out * 10 + static_cast<std::uint64_t>(c - '0');
  }
  return true;
}

// Dot-separated parts, each non-empty and made of ASCII letters, digits or '-'. "rc.1" passes,
// while "rc..1", "rc." and "" fail.
bool valid_identifiers(const std::string& text) {
  if (text.empty()) return false;
  std::size_t start = 0;
  for (;;) {
    std::size_t dot = text.find('.', start);
    std::string part = text.substr(start, dot == std::string::npos ? std::string::npos : dot - start);
    if (part.empty()) return false;
    for (char c : part)
      if (!g_ascii_isalnum(c) && c != '-') return false;
    if (dot == std::string::npos) return true;
    start = dot + 1;
  }
}

// A rounded teal square with a white ring and tail: a "Q".
std::vector<std::uint8_t> draw_window_icon(int size) {
  // The buffer starts zeroed, so pixels outside the rounded square stay fully transparent.
  std::vector<std::uint8_t> rgba(static_cast<std::size_t>(size * size * 4), 0);
  const double c = (size - 1) / 2.0, corner = size * 0.22;
  for (int y = 0; y < size; ++y) {
    for (int x = 0; x < size; ++x) {
      // Measures how far the pixel lies outside the inner rectangle shrunk by `corner`. For size
      // 32, c=15.5 and corner≈7.04; pixel (0,0) gives dx=dy≈7.04 and hypot≈9.96, so it is skipped,
      // while the centre gives 0 and is drawn.
      const double dx = std::max(std::abs(x - c) - (c - corner), 0.0), dy = std::max(std::abs(y - c) - (c - corner), 0.0);
      if (std::hypot(dx, dy) > corner) continue;
      std::uint8_t* p = &rgba[static_cast<std::size_t>((y * size + x) * 4)];
      const double r = std::hypot(x - c, y - c);
      // For size 32 the ring lies between radius 6.4 and 10.24, and the tail is a band about 1.6
      // px wide along the lower-right diagonal, between radius 7.04 and 14.72.
      const bool ring = r > size * 0.20 && r < size * 0.32;
      const bool tail = x > c && y > c && std::abs((x - c) - (y - c)) < 1.6 && r < size * 0.46 && r > size * 0.22;
      if (ring || tail) p[0] = p[1] = p[2] = 255;
      else p[0] = 0x0f, p[1] = 0x76, p[2] = 0x6e;
      p[3] = 255;
    }
  }
  return rgba;
}

}  // namespace

std::string SemVer::to_string() const {
  std::string out = std::to_string(major) + "." + std::to_string(minor) + "." + std::to_string(patch);
  if (!pre.empty()) out += "-" + pre;
  if (!build.empty()) out += "+" + build;
  return out;
}

thelib::Result<SemVer> parse_semver(const std::string& text) {
  SemVer v;
  std::string core = text;
  // The build part is cut first, so a '-' inside it never reaches the pre-release split.
  // "1.2.3-rc.1+b-5" gives build "b-5", pre "rc.1" and core "1.2.3".
  if (std::size_t plus = core.find('+'); plus != std::string::npos) {
    v.build = core.substr(plus + 1);
    core.resize(plus);
    if (!valid_identifiers(v.build)) return thelib::fail("invalid version: " + text);
  }
  // Only the first '-' splits, so "1.0.0-alpha-1" has pre-release "alpha-1".
  if (std::size_t dash = core.find('-'); dash != std::string::npos) {
    v.pre = core.substr(dash + 1);
    core.resize(dash);
    if (!valid_identifiers(v.pre)) return thelib::fail("invalid version: " + text);
  }
  std::size_t a = core.find('.'), b = a == std::string::npos ? a : core.find('.', a + 1);
  // Fewer than two dots fails here. A third dot leaves "3.4" as the patch text, which parse_number
  // refuses.
  if (b == std::string::npos || !parse_number(core.substr(0, a), v.major) ||
      !parse_number(core.substr(a + 1, b - a - 1), v.minor) || !parse_number(core.substr(b + 1), v.patch))
    return thelib::fail("invalid version: " + text);
  return v;
}

thelib::Result<AppContext> build_app_context() {
  AppContext ctx;
  ctx.product_name = "Quillmarsh";
  // The package version is compiled in, and a value that is not semver makes the whole context
  // fail.
  QM_TRY_ASSIGN(version, parse_semver(thelib::sys::kPackageVersion));
  ctx.version = std::move(version);
  ctx.identifier = "org.quillmarsh.desktop";
  ctx.description = "A toolbox for files";
  ctx.authors = "you";
  ctx.package_name = "project";
#ifdef QUILLMARSH_USE_DEV_SERVER
  // The address is checked only in builds with the development server, and the GLib error is freed
  // after its message is copied.
  GError* error = nullptr;
  if (!g_uri_is_valid(QUILLMARSH_DEV_SERVER_ADDRESS, G_URI_FLAGS_NONE, &error)) {
    std::string message = std::string("invalid development server URL: ") + error->message;
    g_error_free(error);
    return thelib::fail(message);
  }
  ctx.dev_url = QUILLMARSH_DEV_SERVER_ADDRESS;
#endif
  // Fields in WindowConfig order: label, page, title, width, height, fullscreen, decorations.
  ctx.windows.push_back({"main", "index.html", "Quillmarsh", 800, 600, false, true});
  // The icon size must equal the drawn size, since the window only uses an icon whose byte count
  // is width×height×4.
  ctx.icon_width = ctx.icon_height = 32;
  ctx.default_window_icon = draw_window_icon(32);
  // The pubkey comes from the build, and Bridge::register_plugin leaves self-update unavailable
  // when it is empty.
  ctx.plugins["updater"] = {
      {"active", true},
      {"dialog", true},
      {"endpoints", {thelib::net::release_url("/latest/app.json")}},
      {"pubkey", QUILLMARSH_UPDATER_PUBKEY},
  };
  ctx.assets = &assets::kTable;
  return ctx;
}

}  // namespace shell
