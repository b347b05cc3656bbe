#pragma once
#include <string>

#include "call_error.h"
#include "thelib/result.h"

namespace config::caller {

// The body of config_call: scope "ui" or "file_function", action get/set/get_all/set_all.
thelib::Result<std::string> route(const std::string& scope, const std::string& action, const std::string& params);

// Loads both documents at start-up; every outcome is only logged.
void load_user_config();

}  // namespace config::caller
