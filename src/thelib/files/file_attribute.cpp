/*
 * Gathers a path's file-system facts and metadata as JSON. get_basic builds them from stat, lstat,
 * readlink and statx. get_metadata combines the extended attributes read through the platform
 * layer with the first entry of the exiftool report; a tool failure is only logged, and an empty
 * object is merged instead.
 */
#include "thelib/files/file_attribute.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string_view>

#include "thelib/files/exiftool.h"
#include "thelib/files/file_path.h"
#include "thelib/log.h"
#include "thelib/platform/xattr.h"
#include "thelib/text/json.h"
#include "thelib/text/strings.h"

namespace thelib::file_attribute {
namespace {

constexpr const char* kLog = "project::thelib::file_attribute";

using Json = nlohmann::json;

std::string date_text(const struct statx_timestamp& t) {
  // Only whole seconds are kept; they are scaled to nanoseconds for the formatter.
  return thelib::logger::format_timestamp(static_cast<std::int64_t>(t.tv_sec) * 1000000000);
}

Json extended_attributes(const std::string& path) {
  Json attributes = Json::object();
  if (auto xattrs = platform::read_xattrs(path))
    for (const auto& [name, value] : *xattrs) attributes[utf8_lossy(name)] = utf8_lossy(value);
  return attributes;
}

}  // namespace

Result<Json> get_basic(const std::string& path) {
  struct stat st{};
  // stat follows links, so a link whose target is gone fails here.
  if (::stat(path.c_str(), &st) != 0) return fail("File not found");
  Json out = Json::object();
  const std::string name = file_path::split_file_path(path).file_name;
  out["PathName"] = is_valid_utf8(name) ? name : "";

  struct stat lst{};
  const bool is_link = ::lstat(path.c_str(), &lst) == 0 && S_ISLNK(lst.st_mode);
  if (is_link) out["PathType"] = "SYMLINK";
  else if (S_ISREG(st.st_mode)) out["PathType"] = "FILE";
  else if (S_ISDIR(st.st_mode)) out["PathType"] = "DIR";
  else out["PathType"] = "UNKNOWN";

  if (is_link) {
    // The link's own size is its target's length, unless the target changed since lstat.
    std::string target(static_cast<std::size_t>(std::max<off_t>(lst.st_size, 255)) + 1, '\0');
    for (;;) {
      ssize_t n = ::readlink(path.c_str(), target.data(), target.size());
      if (n < 0) break;
      if (static_cast<std::size_t>(n) < target.size()) {
        target.resize(static_cast<std::size_t>(n));
        out["LinkTarget"] = is_valid_utf8(target) ? target : "";
        break;
      }
      target.resize(target.size() * 2);
    }
  }

  struct statx sx{};
  // Without statx the answer keeps only the name, the type and the link target.
  if (::statx(AT_FDCWD, path.c_str(), 0, STATX_BASIC_STATS | STATX_BTIME, &sx) != 0) return out;
  out["FileSize"] = std::to_string(sx.stx_size);
  if (sx.stx_mask & STATX_MTIME) out["FileModifyDate"] = date_text(sx.stx_mtime);
  if (sx.stx_mask & STATX_BTIME) out["FileCreateDate"] = date_text(sx.stx_btime);
  if (sx.stx_mask & STATX_ATIME) out["FileAccessDate"] = date_text(sx.stx_atime);
  return out;
}

Result<Json> get_metadata(const std::string& path, const std::function<Result<std::string>()>& find_exiftool) {
  struct stat st{};
  if (::stat(path.c_str(), &st) != 0) return fail("Path not exist.");
  Json result = Json::object();
  if (Json attributes = extended_attributes(path); !attributes.empty())
    result["Extended file attributes"] = std::move(attributes);

  // exiftool given a folder reports on every file inside it, which can take minutes; the
  // information view asks about the folder itself.
  if (S_ISDIR(st.st_mode)) return result;
  Json report = Json::object();
  // The finder runs only for non-folders, and its failure is logged in the same way as a tool
  // failure.
  auto bin = find_exiftool();
  auto read = bin ? exiftool::read_report(*bin, path) : Result<Json>(fail(bin.error()));
  if (read) {
    report = std::move(*read);
  } else {
    LOG_ERROR(kLog, "Failed to get metadata by exiftool: {}", json::debug_quote(read.error()));
  }
  // After a tool failure an empty report is merged, leaving only the extended attributes.
  json::merge_json_value(result, report);
  return result;
}

}  // namespace thelib::file_attribute
