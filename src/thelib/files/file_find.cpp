#include "thelib/files/file_find.h"

#include <dirent.h>
#include <sys/stat.h>

#include <cerrno>
#include <iterator>
#include <utility>

#include "thelib/errors.h"
#include "thelib/files/dir_listing.h"
#include "thelib/files/file_path.h"
#include "thelib/log.h"
#include "thelib/platform/desktop.h"
#include "thelib/text/json.h"
#include "thelib/text/regex.h"
#include "thelib/text/strings.h"

namespace thelib::file_find {
namespace {

constexpr const char* kLogPath = "project::thelib::file_path";
constexpr const char* kLogFind = "project::thelib::file_find";

using files::list_dir;

enum class Kind { Missing, File, Dir, Other };

// The kind behind symbolic links; d_type spares a stat for plain files and folders.
Kind kind_following_links(const std::string& path, unsigned char type = DT_UNKNOWN) {
  if (type == DT_REG) return Kind::File;
  if (type == DT_DIR) return Kind::Dir;
  if (type != DT_LNK && type != DT_UNKNOWN) return Kind::Other;
  const auto kind = file_path::path_kind(path);
  if (!kind.exists) return Kind::Missing;
  return kind.is_file ? Kind::File : kind.is_dir ? Kind::Dir : Kind::Other;
}

using Visited = std::set<std::pair<dev_t, ino_t>>;

// The walk also counts files and folders as the separate count would; when it saw everything
// (no stop, no failure, no skipped name) those counts stand in for a second pass over the same
// folders, which for one large folder costs as much as the walk itself.
class ExtensionWalk {
 public:
  ExtensionWalk(std::uint32_t& file_count, std::set<std::string>& exts) : count_(file_count), exts_(exts) {}

  Status step(const std::string& path, std::string_view name, unsigned char type = DT_UNKNOWN) {
    const Kind kind = kind_following_links(path, type);
    if (kind == Kind::Missing) return {};
    if (exts_.size() >= kMaxExtensions) {
      complete_ = false;
      return {};
    }
    if (kind == Kind::File) add_file(name);
    if (kind == Kind::Dir) {
      ++dirs_seen_;
      return walk_dir(path);
    }
    return {};
  }

  // A walk that ended early (the caller's limit, a failure) did not see everything.
  void mark_incomplete() { complete_ = false; }
  bool complete() const { return complete_; }
  std::uint64_t files_seen() const { return files_seen_; }
  std::uint64_t dirs_seen() const { return dirs_seen_; }

 private:
  void add_file(std::string_view name) {
    ++count_;
    ++files_seen_;
    std::string_view ext = file_path::name_extension(name);
    if (!ext.empty()) exts_.insert(to_lower_unicode(ext));
  }

  Status walk_dir(const std::string& path) {
    QM_TRY_ASSIGN(listing, list_dir(path));
    // A folder reached again (through a link) is not walked twice: a link cycle ends here.
    if (!visited_.insert(listing.id).second) return {};
    for (const auto& entry : listing.entries) {
      if (!is_valid_utf8(entry.name)) {
        complete_ = false;
        continue;
      }
      if (entry.type == DT_REG && exts_.size() < kMaxExtensions) {
        add_file(entry.name);  // a plain file needs neither its path nor a stat
        continue;
      }
      QM_TRY(step(file_path::join_path(path, entry.name), entry.name, entry.type));
    }
    if (listing.read_errno) return fail(sys_error_text(listing.read_errno));
    return {};
  }

  std::uint32_t& count_;
  std::set<std::string>& exts_;
  Visited visited_;
  std::uint64_t files_seen_ = 0, dirs_seen_ = 0;
  bool complete_ = true;
};

struct Counter {
  std::uint64_t& files;
  std::uint64_t& dirs;
  Visited visited;

  bool enough() const { return files >= 2 && dirs >= 2; }

  // Counts what the folder holds; sub-folders are counted as they are listed and looked into
  // after the listing is closed. Only whether a count is 0, 1 or more matters, so the order in
  // which entries are counted does not change the answer.
  void count_inside(const std::string& path) {
    DIR* dir = ::opendir(path.c_str());
    if (!dir) return;
    struct stat st;
    if (::fstat(::dirfd(dir), &st) != 0 || !visited.insert({st.st_dev, st.st_ino}).second) {
      ::closedir(dir);
      return;
    }
    std::vector<std::string> sub_dirs;
    while (!enough()) {
      const dirent* e = ::readdir(dir);
      if (!e) break;
      std::string_view name(e->d_name);
      if (name == "." || name == "..") continue;
      std::string child = file_path::join_path(path, name);
      switch (kind_following_links(child, e->d_type)) {
        case Kind::File: ++files; break;
        case Kind::Dir:
          ++dirs;
          sub_dirs.push_back(std::move(child));
          break;
        default: break;
      }
    }
    ::closedir(dir);
    for (const auto& sub : sub_dirs) {
      if (enough()) return;
      count_inside(sub);
    }
  }
};

}  // namespace

Status get_all_ext_handle_a_path(const std::string& path, std::uint32_t& file_count, std::set<std::string>& exts) {
  ExtensionWalk walk(file_count, exts);
  return walk.step(path, file_path::split_file_path(path).file_name);
}

std::set<std::string> get_all_extensions(const std::set<std::string>& paths, std::uint32_t limit_walk_file) {
  if (thelib::logger::enabled(thelib::logger::Level::Debug, kLogPath))
    LOG_DEBUG(kLogPath, "get_all_extensions for paths: {}. limit_walk_file: {}", json::debug_quote_set(paths),
              limit_walk_file);
  std::set<std::string> exts;
  std::uint32_t file_count = 0;
  ExtensionWalk walk(file_count, exts);
  for (auto it = paths.begin(); it != paths.end(); ++it) {
    // A failure ends this path's walk only; what it found so far stays.
    if (!walk.step(*it, file_path::split_file_path(*it).file_name)) walk.mark_incomplete();
    if (file_count >= limit_walk_file) {
      if (std::next(it) != paths.end()) walk.mark_incomplete();
      break;
    }
  }
  if (paths.size() > 1) exts.insert("/paths");
  std::uint64_t files = walk.files_seen(), dirs = walk.dirs_seen();
  if (!walk.complete()) {
    files = dirs = 0;
    count_files_and_dirs(std::vector<std::string>(paths.begin(), paths.end()), files, dirs);
  }
  if (files == 1) exts.insert("/file");
  if (files > 1) exts.insert("/files");
  if (dirs == 1) exts.insert("/dir");
  if (dirs > 1) exts.insert("/dirs");
  return exts;
}

void count_files_and_dirs(const std::vector<std::string>& paths, std::uint64_t& files, std::uint64_t& dirs) {
  Counter counter{files, dirs, {}};
  for (const auto& path : paths) {
    if (counter.enough()) return;
    switch (kind_following_links(path)) {
      case Kind::Dir:
        ++dirs;
        counter.count_inside(path);
        break;
      case Kind::File: ++files; break;
      default: break;
    }
  }
}

std::vector<std::string> get_sub_dirnames(const std::filesystem::path& folder) {
  std::vector<std::string> names;
  const std::string path = folder.native();
  if (kind_following_links(path) != Kind::Dir) return names;
  auto listing = list_dir(path);
  if (!listing) return names;
  for (const auto& entry : listing->entries) {
    if (!is_valid_utf8(entry.name)) continue;
    if (kind_following_links(file_path::join_path(path, entry.name), entry.type) == Kind::Dir)
      names.push_back(entry.name);
  }
  return names;
}

Result<std::vector<std::string>> dir_list(std::string_view folder, std::string_view pattern, bool full_paths,
                                          bool skip_files, bool skip_dirs) {
  const std::string path(folder);
  std::vector<std::string> out;
  if (kind_following_links(path) != Kind::Dir) return out;
  QM_TRY_ASSIGN(re, regex::compile(pattern));
  auto listing = list_dir(path);
  if (!listing) return fail("Error reading directory:" + path + ". " + listing.error());
  for (const auto& entry : listing->entries) {
    const std::string name = utf8_lossy(entry.name);
    if (skip_files || skip_dirs) {
      bool is_file = entry.type == DT_REG, is_dir = entry.type == DT_DIR;
      if (entry.type == DT_UNKNOWN) {
        struct stat st;
        if (::lstat(file_path::join_path(path, entry.name).c_str(), &st) != 0) return fail(last_sys_error_text());
        is_file = S_ISREG(st.st_mode), is_dir = S_ISDIR(st.st_mode);
      }
      if ((skip_files && is_file) || (skip_dirs && is_dir)) continue;
    }
    if (!regex::search(*re, name)) continue;
    out.push_back(full_paths ? file_path::join_path(path, name) : name);
  }
  if (listing->read_errno)
    LOG_ERROR(kLogFind, "Error reading path:{}. {}", json::debug_quote(path), sys_error_text(listing->read_errno));
  return out;
}

void reveal_path(const std::string& path) {
  auto shown = platform::show_in_file_manager(path);
  if (!shown) LOG_DEBUG(kLogFind, "reveal_path {} failed: {}", json::debug_quote(path), shown.error());
}

}  // namespace thelib::file_find
