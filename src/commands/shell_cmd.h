#pragma once
// Running a program with the arguments of a "shell." or "tool.exe." command.
#include <string>
#include <vector>

#include "commands/utils.h"

namespace commands::shell_cmd {

// Runs the program with params["arguments"] (texts, numbers and nested arrays of them).
// A failed run answers status "ok" with the error as content when params has "ignore_error"
// with any value but false.
CommandOutcome execute(const std::string& program, const Json& params);

// The argument texts of a JSON list: nested arrays are flattened depth first; null, booleans
// and objects are refused.
Result<std::vector<std::string>> convert_args_to_strings(const Json& values);
thelib::Status process_arg(const Json& value, std::vector<std::string>& out);

}  // namespace commands::shell_cmd
