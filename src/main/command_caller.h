#pragma once
#include <string>

#include "thelib/result.h"

namespace entry::command_caller {

// The body of file_function_command_invoke, for the worker scripts of file-function packages.
thelib::Result<std::string> call_command(const std::string& command, const std::string& params_text);

}  // namespace entry::command_caller
