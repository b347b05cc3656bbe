#pragma once
#include <filesystem>

#include "thelib/result.h"
#include "thelib/text/json.h"

namespace thelib::json {

// Reads a whole file and parses it as one JSON value.
Result<Json> load_json_file(const std::filesystem::path& path);

}  // namespace thelib::json
