#pragma once
#include <string>
#include <string_view>

#include "thelib/result.h"

namespace entry::actions {

// The actions answered here before any routing; none changes a file.
inline constexpr std::string_view kOwnActions[] = {"log.info",     "log.error",  "open.dev_tools",
                                                   "is.dev",       "load.tools", "load.file.functions"};

// The body of action_call: six actions answered here, every other name routed as a command.
thelib::Result<std::string> route(const std::string& action, const std::string& params_text);

}  // namespace entry::actions
