/*
 * Loads one JSON value from a file by reading all of its bytes and then parsing them; a failed
 * read returns before any parsing.
 */
#include "thelib/files/json_file.h"

#include "thelib/files/file_io.h"

namespace thelib::json {

Result<Json> load_json_file(const std::filesystem::path& path) {
  QM_TRY_ASSIGN(text, read_file_bytes(path));
  return parse(text);
}

}  // namespace thelib::json
