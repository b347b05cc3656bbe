/*
 * Deletes regular files whose name or path matches a pattern, never folders, and counts them.
 * clear_paths gives each selected path to clear_path with links followed; clear_path recurses into
 * listings with links not followed, so only a selected path may lead through a link. The first
 * failed delete stops everything.
 */
#include "thelib/files/file_clear.h"

#include <sys/stat.h>
#include <unistd.h>

#include "thelib/errors.h"
#include "thelib/files/dir_listing.h"
#include "thelib/files/file_path.h"
#include "thelib/log.h"
#include "thelib/text/json.h"
#include "thelib/text/regex.h"
#include "thelib/text/strings.h"

namespace thelib::file_clear {
namespace {

// Records keep the command's target: they tell the user which of their folders was passed over.
constexpr const char* kLog = "project::commands::file_cmd";

Result<std::uint64_t> clear_path(const std::string& path, const Patterns& patterns, bool follow_folder_links) {
  struct stat st{};
  // A path that cannot be stat'ed, such as one removed meanwhile, counts as none deleted instead
  // of failing.
  if (::stat(path.c_str(), &st) != 0) return std::uint64_t{0};
  if (S_ISREG(st.st_mode)) {
    const std::string name = file_path::split_file_path(path).file_name;
    if (!is_valid_utf8(name) || !patterns.matches(name, path)) return std::uint64_t{0};
    if (::unlink(path.c_str()) != 0) return fail(last_sys_error_text());
    return std::uint64_t{1};
  }
  if (!S_ISDIR(st.st_mode)) return std::uint64_t{0};
  // stat above already followed any link; lstat tells whether this folder was reached through one,
  // and such a folder is skipped.
  if (!follow_folder_links) {
    struct stat lst{};
    if (::lstat(path.c_str(), &lst) == 0 && S_ISLNK(lst.st_mode)) return std::uint64_t{0};
  }
  auto listing = files::list_dir(path);
  if (!listing) {
    LOG_ERROR(kLog, "Error reading directory:{},error:{}", json::debug_quote(path), listing.error());
    return std::uint64_t{0};
  }
  std::uint64_t count = 0;
  for (const auto& entry : listing->entries) {
    std::string child = file_path::join_path(path, entry.name);
    if (!is_valid_utf8(child)) continue;
    // A failed delete below returns its error at once, and the count gathered so far is dropped.
    QM_TRY_ASSIGN(n, clear_path(child, patterns, false));
    count += n;
  }
  if (listing->read_errno) LOG_ERROR(kLog, "Error reading entry:{}", sys_error_text(listing->read_errno));
  return count;
}

}  // namespace

// With both lists empty nothing matches, so nothing is deleted.
bool Patterns::matches(std::string_view name, std::string_view path) const {
  for (const auto& re : names)
    if (regex::search(*re, name)) return true;
  for (const auto& re : paths)
    if (regex::search(*re, path)) return true;
  return false;
}

Result<std::uint64_t> clear_paths(const std::vector<std::string>& paths, const Patterns& patterns) {
  std::uint64_t count = 0;
  for (const auto& path : paths) {
    QM_TRY_ASSIGN(n, clear_path(path, patterns, true));
    count += n;
  }
  return count;
}

}  // namespace thelib::file_clear
