#pragma once
// The tool-data commands and the stand-in answer of model tools.
#include <string>

#include "commands/utils.h"

namespace commands::tools_cmd {

// Model tools are files, not programs: a version question ("--version", "-v") answers
// "is_exists", any other first argument null. Starts nothing.
CommandOutcome model_tool_mock_command_execution(const std::string& model_path, const Json& params);
// {"exe_names", "items", "model_names"} of the loaded tools.
CommandOutcome get_tools(const Json& params);
CommandOutcome get_tool_bin_path(const Json& params);

}  // namespace commands::tools_cmd
