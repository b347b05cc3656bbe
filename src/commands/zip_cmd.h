#pragma once
#include "commands/utils.h"

namespace commands::zip_cmd {

// "zip.unzip_file": {"input_file" or "input_path", "output_dir"}; the archive unpacks into `into`
// when it is given (a draft for "output_dir"), and messages name "output_dir" all the same.
CommandOutcome unzip_file(const Json& params, const std::string& into);

}  // namespace commands::zip_cmd
