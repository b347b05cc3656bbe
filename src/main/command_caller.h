#pragma once
#include <string>

#include "thelib/result.h"

namespace functions::file::command_caller {

// The body of file_function_command_invoke, for the worker scripts of file-function packages.
thelib::Result<std::string> call_command(const std::string& command, const std::string& params_text);

}  // namespace functions::file::command_caller
