#pragma once
// Counting folders, files, sizes and file types below a list of paths.
#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include <nlohmann/json.hpp>

#include "thelib/result.h"

namespace thelib::file_count {

struct FilesCounter {
  std::uint64_t dir_quantity = 0;
  std::uint64_t file_quantity = 0;
  std::unordered_map<std::string, std::uint64_t> file_quantity_of_types;  // by extension, case kept
  std::uint64_t file_size_sum = 0;
  std::unordered_map<std::string, std::uint64_t> file_size_of_types;
  std::uint64_t file_type_quantity = 0;

  void add_file(const std::string& ext, std::uint64_t size);
  void add(const FilesCounter& other);
  nlohmann::json to_json() const;
};

// Adds the path and everything below it, following symbolic links; a link that leads back into
// a folder being walked fails with the system's loop error instead of walking on for ever.
Status count_size_and_quantity(const std::string& path, FilesCounter& counter);

// {"<path with ~ for home>": counter, ..., "total": counter}; the first failing path fails all.
Result<nlohmann::json> count_in_paths(const std::vector<std::string>& paths);

}  // namespace thelib::file_count
