#pragma once
#include <string>

#include "thelib/result.h"

namespace app::actions {

// The body of action_call: six actions answered here, every other name routed as a command.
thelib::Result<std::string> route(const std::string& action, const std::string& params_text);

}  // namespace app::actions
