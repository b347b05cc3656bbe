#pragma once
// What the file system and the exiftool tool tell about a path.
#include <functional>
#include <string>

#include <nlohmann/json.hpp>

#include "thelib/result.h"

namespace thelib::file_attribute {

// "PathName", "PathType" ("SYMLINK", "FILE", "DIR", "UNKNOWN"), "LinkTarget" for a link, and,
// following links, "FileSize" and the "FileModifyDate", "FileCreateDate", "FileAccessDate" the
// platform gives; every value a text. Fails with "File not found".
Result<nlohmann::json> get_basic(const std::string& path);

// The extended attributes under "Extended file attributes", merged with the exiftool report of a
// file (folders are not reported on). Fails with "Path not exist."; a tool failure is only logged.
// `find_exiftool` answers the program's path, asked only when a report is wanted.
Result<nlohmann::json> get_metadata(const std::string& path,
                                    const std::function<Result<std::string>()>& find_exiftool);

}  // namespace thelib::file_attribute
