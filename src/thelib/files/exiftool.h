#pragma once
// The exiftool program (of the tool package "tool.exe.exiftool", which its command looks up).
#include <string>

#include <nlohmann/json.hpp>

#include "thelib/result.h"

namespace thelib::exiftool {

inline constexpr const char* kToolId = "tool.exe.exiftool";

// The first element of the program's grouped JSON report on the file: an object, null when the
// report is not a non-empty array, an empty object when the program printed nothing.
Result<nlohmann::json> read_report(const std::string& program, const std::string& path);

}  // namespace thelib::exiftool
