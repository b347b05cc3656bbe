#pragma once
// Cutting a file into numbered part files and joining parts back into one file.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "thelib/files/file_io.h"
#include "thelib/result.h"

namespace thelib::file_binary {

// The number of a part file as its name ends: at least three digits ("001", "042", "1000").
std::string part_number(std::uint64_t n);

// Writes "<stem>.<ext>.001", "<stem>.<ext>.002" ... into output_dir, each holding chunk_size
// bytes but the last; answers their paths in part order. Memory stays bounded whatever the
// chunk size.
Result<std::vector<std::string>> split_in_bytes(const std::string& input_file, std::uint64_t chunk_size,
                                                const std::string& output_dir);

// The parts that belong with the first one ("x.bin.001"): "x.bin.001", "x.bin.002" ... up to the
// first number that does not exist.
std::vector<std::string> numbered_parts(const std::string& first_part);

// Concatenates the parts in the order of their numbers into output_file (or into the draft `out`
// is handed for it) and answers its path. The output takes its place only once every part was
// appended; until then an existing output stays as it was. An empty list, or an output that is
// one of the parts, is refused.
Result<std::string> join_in_bytes(const std::vector<std::string>& input_files, const std::string& output_file,
                                  const Output& out = {});

}  // namespace thelib::file_binary
