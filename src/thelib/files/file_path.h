#pragma once
// Path texts: splitting, joining, the "~" home forms, free and temporary file names.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "thelib/result.h"

namespace thelib::file_path {

struct PathParts {
  std::string parent;
  std::string file_name;  // empty for the root, the empty path and a path ending in ".."
  std::string stem;
  std::string ext;
};

// Reads the path as "/"-separated components; repeated and trailing separators and inner "."
// components do not count. Never fails.
PathParts split_file_path(std::string_view path);

// The extension of a file name: the text after its last "."; a null view when there is no dot
// or the only dot leads, so that "name." (an empty extension) stays distinct.
std::string_view name_extension(std::string_view name);

// The name after one "/"; a name beginning with "/" replaces the folder.
std::string join_path(std::string_view folder, std::string_view name);

// The home folder written as "~" at the start of a path inside it, and back.
std::string get_relative_path_with_home_dir(std::string_view path);
std::string get_absolute_path_with_home_dir(std::string_view path);

// What a path names, following symbolic links (a link whose target is missing does not exist).
struct PathKind {
  bool exists = false;
  bool is_file = false;
  bool is_dir = false;
};
PathKind path_kind(const std::string& path);

// The absolute path with its parent folder resolved through symbolic links; the last component
// stays as it is, so a link is named, not followed, except "." and "..", which name the resolved
// parent and its parent. What lies where a path points is decided on this form, and the same form
// is what gets acted on.
std::string resolved_location(std::string_view path);

// Whether the path is the folder or lies inside it, compared by whole components.
bool is_same_or_inside(std::string_view path, std::string_view folder);

// Creates the parent folder and those above it; a bare file name needs none.
Status make_parent_dirs(const std::filesystem::path& path);
// As make_parent_dirs, but nothing is asked of a parent that already exists (or of a bare name).
Status ensure_parent_dir(const std::string& path);

// "<folder>/<uuid v4>.<ext>", with the folder created; the file itself is not.
Result<std::string> new_temp_file_path(std::string_view folder, std::string_view ext);

// The path, or the first of "<stem>-1.<ext>", "<stem>-2.<ext>" ... where nothing exists yet.
Result<std::string> get_unique_filepath(std::string_view path, const std::optional<std::string>& new_stem = {},
                                        const std::optional<std::string>& new_ext = {});

}  // namespace thelib::file_path
