#pragma once
#include <string>
#include <system_error>

namespace thelib {

// "<description> (os error N)": the form every file-system or process failure takes.
std::string sys_error_text(int err);
// The same for the current errno.
std::string last_sys_error_text();
std::string sys_error_text(const std::error_code& ec);

// The debug description of a system error, naming its kind, number and message:
// Os { code: 2, kind: NotFound, message: "No such file or directory" }.
std::string sys_error_debug(int err);
std::string sys_error_debug(const std::error_code& ec);

}  // namespace thelib
