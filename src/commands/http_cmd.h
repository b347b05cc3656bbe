#pragma once
#include "commands/utils.h"

namespace commands::http_cmd {

// "http.download_file": {"url", "output_file" or "output_path", "resume", "headers"}.
CommandOutcome download_file(const Json& params);

}  // namespace commands::http_cmd
