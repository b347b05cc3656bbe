#pragma once
#include <string>
#include <vector>

#include "thelib/result.h"

namespace thelib::shell {

// Runs a program (a name looked up in PATH, or a path) with its arguments, no shell, and waits.
// Answers its trimmed standard output; a non-zero exit fails with its trimmed standard error.
Result<std::string> exec_command(const std::string& program, const std::vector<std::string>& arguments);

// The debug notation of an argument list: ["a", "b c"].
std::string debug_args(const std::vector<std::string>& arguments);

}  // namespace thelib::shell
