#pragma once
// Deleting the files of a selection whose name or path matches a pattern.
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <re2/re2.h>

#include "thelib/result.h"

namespace thelib::file_clear {

struct Patterns {
  std::vector<std::unique_ptr<RE2>> names;
  std::vector<std::unique_ptr<RE2>> paths;

  // A name pattern matching anywhere in the name, or a path pattern anywhere in the path.
  bool matches(std::string_view name, std::string_view path) const;
};

// Deletes the matching files at and below each path and answers how many went. Folders are never
// deleted. A selected path is followed when it is a link; a folder reached through a link found
// inside the walk is not entered: the links of a tree may lead anywhere, and only what the user
// selected may be cleared. Unreadable folders are logged and passed over; a failed delete fails.
Result<std::uint64_t> clear_paths(const std::vector<std::string>& paths, const Patterns& patterns);

}  // namespace thelib::file_clear
