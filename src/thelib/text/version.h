#pragma once
// Versions of two or three dot-separated numbers, as packages and the version command use them.
#include <cstdint>
#include <string_view>

#include "thelib/result.h"

namespace thelib::version {

struct Version {
  std::uint32_t major = 0, minor = 0, patch = 0;
};

// The first "N.N" or "N.N.N" found anywhere in the text; a missing patch is 0.
Result<Version> parse_version(std::string_view text);

// Operators: "=", ">", "<", "!=", ">=", "<=" and the words "eq", "gt", "lt", "ne", "ge", "le".
Result<bool> compare_semver(std::string_view first, std::string_view op, std::string_view second);

}  // namespace thelib::version
