#pragma once
#include "commands/utils.h"

namespace commands::zip_cmd {

// "zip.unzip_file": {"input_file" or "input_path", "output_dir"}.
CommandOutcome unzip_file(const Json& params);

}  // namespace commands::zip_cmd
