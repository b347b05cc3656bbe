#pragma once
// The tool-data commands and the stand-in answer of model tools.
#include <string>

#include "commands/utils.h"

namespace commands::tools_cmd {

// Model tools are files, not programs: a version question ("--version", "-v") answers
// "is_exists" when the model file loads (an error result saying why when it does not); for a
// model this build does not run, when a file or a folder is at its path. Any other first
// argument answers null. Starts nothing.
CommandOutcome model_tool_mock_command_execution(const std::string& tool_id, const std::string& model_path,
                                                 const Json& params);
// Whether "input_file" loads as the model of the tool "tool_name": a candidate is checked before
// it takes the model's place.
CommandOutcome check_model(const Json& params);
// {"exe_names", "items", "model_names"} of the loaded tools.
CommandOutcome get_tools(const Json& params);
CommandOutcome get_tool_bin_path(const Json& params);

}  // namespace commands::tools_cmd
