#pragma once
// Whole-file reads and crash-safe writes.
#include <filesystem>
#include <string>
#include <string_view>

#include "thelib/result.h"

namespace thelib {

Result<std::string> read_file_bytes(const std::filesystem::path& path);
// As read_file_bytes, and fails on invalid UTF-8 with the system's "invalid data" text.
Result<std::string> read_file_text(const std::filesystem::path& path);
// Writes to a temporary file in the same folder, flushes it and renames it over the target, so
// a crash leaves either the old or the new content, never half of it.
Status write_file_atomic(const std::filesystem::path& path, std::string_view bytes);

}  // namespace thelib
