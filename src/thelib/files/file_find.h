#pragma once
// Looking into folders: the extensions and kind markers of a selection, counts, listings.
#include <cstdint>
#include <filesystem>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "thelib/result.h"

namespace thelib::file_find {

// The walk stops adding (and descending) once this many extensions are known.
inline constexpr std::size_t kMaxExtensions = 100;

// Lower-cased extensions of the files found plus the markers "/paths" (more than one path),
// "/file" or "/files", "/dir" or "/dirs". No further top-level path is walked once
// `limit_walk_file` files were seen; one folder is always walked to its end.
std::set<std::string> get_all_extensions(const std::set<std::string>& paths, std::uint32_t limit_walk_file);

// One path of that walk; a listing failure ends it with the platform's error.
Status get_all_ext_handle_a_path(const std::string& path, std::uint32_t& file_count, std::set<std::string>& exts);

// Counts files and folders (folders inside folders too), following links, until both reach 2:
// callers only ask whether each is 0, 1 or more. Listing failures are skipped.
void count_files_and_dirs(const std::vector<std::string>& paths, std::uint64_t& files, std::uint64_t& dirs);

// Names of the sub-folders (links to folders included), in listing order; empty when unlistable.
std::vector<std::string> get_sub_dirnames(const std::filesystem::path& folder);

// Names (or full paths) of the entries whose name the pattern matches anywhere, in listing order.
// A missing folder gives the empty list. The skip flags read the entry's own type, so a link is
// never skipped.
Result<std::vector<std::string>> dir_list(std::string_view folder, std::string_view pattern, bool full_paths,
                                          bool skip_files, bool skip_dirs);

// Shows the path in the file manager; failures are ignored.
void reveal_path(const std::string& path);

}  // namespace thelib::file_find
