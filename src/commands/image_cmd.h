#pragma once
#include "commands/utils.h"

namespace commands::image_cmd {

// "file.image.png_optimize": {"input_file" or "input_path", "output_file" or "output_path"}.
CommandOutcome png_optimize(const Json& params);

}  // namespace commands::image_cmd
