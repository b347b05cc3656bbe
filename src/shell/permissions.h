#pragma once
// Which shell plugin commands a window may call. The core's own IPC commands are not in it.
#include <string>
#include <string_view>
#include <vector>

#include "thelib/result.h"

namespace shell::permissions {

struct Grant {
  std::string_view group;
  std::vector<std::string_view> commands;
  std::string_view windows;  // a glob over window labels
};

const std::vector<Grant>& grants();

// "plugin:GROUP|COMMAND" is allowed for the window with this label.
bool allowed(std::string_view window_label, std::string_view command);
// The same as a result, with the refusal text.
thelib::Status check(std::string_view window_label, std::string_view command);

}  // namespace shell::permissions
