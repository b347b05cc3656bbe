/*
 * Splits path texts into parts and joins them back, maps the home folder to and from "~", resolves
 * a path's parent through links, and picks unused names for new files. split_parts is the one
 * reader of a path's components: split_file_path returns its parts, while make_parent_dirs also
 * uses its has_parent flag to tell a bare name from the root or the empty path. Each text taken
 * from a split passes through valid_or_empty, so a part that is not valid UTF-8 comes back empty
 * instead of failing. get_unique_filepath and new_temp_file_path build their candidates with
 * join_path.
 */
#include "thelib/files/file_path.h"

#include <sys/stat.h>

#include <climits>
#include <random>
#include <vector>

#include <fmt/format.h>
#include <openssl/rand.h>

#include "thelib/errors.h"
#include "thelib/platform/sys.h"
#include "thelib/text/strings.h"

namespace thelib::file_path {
namespace fs = std::filesystem;

namespace {

// Byte offsets of one component within the path text, end exclusive, so a parent can be cut as the
// prefix ending at a component's end.
struct Span {
  std::size_t begin, end;
};

std::string valid_or_empty(std::string_view text) {
  return is_valid_utf8(text) ? std::string(text) : std::string();
}

std::string uuid_v4() {
  unsigned char b[16];
  if (RAND_bytes(b, sizeof b) != 1) {
    // The system's generator is the fallback; the name only has to be unlikely to clash.
    std::random_device rd;
    for (auto& byte : b) byte = static_cast<unsigned char>(rd());
  }
  // Sets the version nibble to 4 and the variant bits to binary 10, as a version 4 UUID requires;
  // the other 122 bits stay random.
  b[6] = static_cast<unsigned char>((b[6] & 0x0F) | 0x40);
  b[8] = static_cast<unsigned char>((b[8] & 0x3F) | 0x80);
  return fmt::format("{:02x}{:02x}{:02x}{:02x}-{:02x}{:02x}-{:02x}{:02x}-{:02x}{:02x}-{:02x}{:02x}{:02x}{:02x}{:02x}{:02x}",
                     b[0], b[1], b[2], b[3], b[4], b[5], b[6], b[7], b[8], b[9], b[10], b[11], b[12], b[13], b[14],
                     b[15]);
}

}  // namespace

std::string_view name_extension(std::string_view name) {
  std::size_t dot = name.rfind('.');
  // A dot at position 0 marks a name such as ".profile", which has no extension; "a." gives an
  // empty but non-null view.
  if (dot == std::string_view::npos || dot == 0) return {};
  return name.substr(dot + 1);
}

namespace {

// The parts, and whether the path has a parent at all: the root and the empty path have none,
// while a bare name has the empty parent.
PathParts split_parts(std::string_view path, bool& has_parent) {
  has_parent = false;
  const bool rooted = !path.empty() && path[0] == '/';
  // A leading "." counts as the current folder only when it is the whole path or is followed by
  // "/", so ".config/x" stays a relative name.
  const bool cur_dir = !rooted && !path.empty() && path[0] == '.' && (path.size() == 1 || path[1] == '/');
  const std::size_t body = (rooted || cur_dir) ? 1 : 0;

  std::vector<Span> parts;
  for (std::size_t i = body; i < path.size();) {
    std::size_t end = path.find('/', i);
    if (end == std::string_view::npos) end = path.size();
    std::string_view piece = path.substr(i, end - i);
    // Empty pieces from doubled or trailing slashes are dropped, and so are "." pieces; ".." is
    // kept as a component.
    if (!piece.empty() && piece != ".") parts.push_back({i, end});
    i = end + 1;
  }

  PathParts out;
  // With no components, "/" and "" report no parent, while "." reports one with the empty text.
  if (parts.empty()) {
    has_parent = cur_dir;
    return out;
  }
  has_parent = true;
  // The parent is the text up to the end of the next-to-last component, keeping its separators:
  // "a//b/./c" gives "a//b", and "/a/b" gives "/a".
  if (parts.size() >= 2) out.parent = valid_or_empty(path.substr(0, parts[parts.size() - 2].end));
  else if (rooted) out.parent = "/";
  else if (cur_dir) out.parent = ".";

  std::string_view name = path.substr(parts.back().begin, parts.back().end - parts.back().begin);
  // A final ".." names no file, so only the parent is filled in.
  if (name == "..") return out;
  out.file_name = valid_or_empty(name);
  std::string_view ext = name_extension(name);
  // A null view means there is no dot: ".bashrc" is all stem, while "a." gives stem "a" and an
  // empty ext.
  if (ext.data() == nullptr) {
    out.stem = valid_or_empty(name);
  } else {
    out.stem = valid_or_empty(name.substr(0, name.size() - ext.size() - 1));
    out.ext = valid_or_empty(ext);
  }
  return out;
}

}  // namespace

PathParts split_file_path(std::string_view path) {
  bool has_parent;
  return split_parts(path, has_parent);
}

std::string join_path(std::string_view folder, std::string_view name) {
  // An empty folder gives the name alone, since no separator is added to an empty folder.
  if (!name.empty() && name[0] == '/') return std::string(name);
  std::string out(folder);
  if (!out.empty() && out.back() != '/') out.push_back('/');
  out.append(name);
  return out;
}

namespace {

std::string home_text() {
  auto home = sys::get_home_dir();
  return home ? utf8_lossy(home->native()) : std::string();
}

}  // namespace

std::string get_relative_path_with_home_dir(std::string_view path) {
  const std::string home = home_text();
  // The home prefix must end at a component boundary: with home "/h/u", "/h/u2" is kept as it is,
  // while "/h/u/x" becomes "~/x".
  if (home.empty() || path.substr(0, home.size()) != home) return std::string(path);
  if (path.size() > home.size() && path[home.size()] != '/') return std::string(path);
  return "~" + std::string(path.substr(home.size()));
}

std::string get_absolute_path_with_home_dir(std::string_view path) {
  // Only the "~/" form is expanded; a bare "~" or "~name" comes back unchanged.
  if (path.substr(0, 2) != "~/") return std::string(path);
  const std::string home = home_text();
  if (home.empty()) return std::string(path);
  return home + std::string(path.substr(1));
}

PathKind path_kind(const std::string& path) {
  struct stat st;
  // A failed stat, including one on a link whose target is missing, gives the all-false kind.
  if (::stat(path.c_str(), &st) != 0) return {};
  return {true, S_ISREG(st.st_mode), S_ISDIR(st.st_mode)};
}

std::string resolved_location(std::string_view path) {
  std::error_code ec;
  fs::path absolute = fs::absolute(fs::path(path), ec);
  // If the absolute form cannot be had, the path goes on as given.
  if (ec) absolute = fs::path(path);
  std::string text = absolute.native();
  while (text.size() > 1 && text.back() == '/') text.pop_back();
  const fs::path full(text);
  // A path with no parent, such as the root, comes back as it is.
  if (!full.has_parent_path() || full == full.root_path()) return text;
  // "." and ".." are never reduced by text: "data/L/.." is the parent of wherever L leads. The
  // parent is resolved through its links, and the last component taken from there.
  fs::path parent = fs::weakly_canonical(full.parent_path(), ec);
  if (ec) parent = full.parent_path();
  const fs::path name = full.filename();
  if (name == ".") return parent.native();
  // ".." of the root stays the root.
  if (name == "..") return (parent == parent.root_path() ? parent : parent.parent_path()).native();
  return (parent / name).native();
}

bool is_same_or_inside(std::string_view path, std::string_view folder) {
  while (folder.size() > 1 && folder.back() == '/') folder.remove_suffix(1);
  if (path.substr(0, folder.size()) != folder) return false;
  // The match must end at a "/", so "/data2" is not inside "/data"; the root folder holds every
  // path that starts with "/".
  return path.size() == folder.size() || path[folder.size()] == '/' || folder == "/";
}

Status make_parent_dirs(const fs::path& path) {
  bool has_parent;
  const std::string parent = split_parts(path.native(), has_parent).parent;
  // The root and the empty path have no parent, which is an error; a bare name's empty parent
  // needs nothing created.
  if (!has_parent) return fail("Failed to get parent dir");
  if (parent.empty()) return {};
  std::error_code ec;
  fs::create_directories(parent, ec);
  if (ec) return fail(sys_error_text(ec));
  return {};
}

Status ensure_parent_dir(const std::string& path) {
  const std::string parent = split_file_path(path).parent;
  struct stat st{};
  // Only stat's success is checked, so a parent that exists as a non-folder also counts as
  // present.
  if (parent.empty() || ::stat(parent.c_str(), &st) == 0) return {};
  return make_parent_dirs(path);
}

Result<std::string> new_temp_file_path(std::string_view folder, std::string_view ext) {
  std::error_code ec;
  // An empty folder skips creation and the name stands alone; a folder that already exists is not
  // an error.
  if (!folder.empty()) fs::create_directories(fs::path(folder), ec);
  if (ec) return fail(sys_error_text(ec));
  std::string path = join_path(folder, uuid_v4() + "." + std::string(ext));
  if (!is_valid_utf8(path)) return fail("Failed to get temporary file path");
  return path;
}

Result<std::string> get_unique_filepath(std::string_view path, const std::optional<std::string>& new_stem,
                                        const std::optional<std::string>& new_ext) {
  const PathParts parts = split_file_path(path);
  const std::string& stem = new_stem ? *new_stem : parts.stem;
  const std::string& ext = new_ext ? *new_ext : parts.ext;
  // A given stem or extension replaces the path's own: with "x" and "y" given, "p/a.txt" is tried
  // as "p/x.y", then "p/x-1.y", "p/x-2.y" and so on.
  std::string candidate = join_path(parts.parent, stem + "." + ext);
  for (int n = 1; path_kind(candidate).exists; ++n) {
    // The counter stops at INT_MAX, so the increment can never overflow.
    if (n == INT_MAX) return fail("Invalid new file path");
    candidate = join_path(parts.parent, fmt::format("{}-{}.{}", stem, n, ext));
  }
  if (!is_valid_utf8(candidate)) return fail("Invalid new file path");
  return candidate;
}

}  // namespace thelib::file_path
