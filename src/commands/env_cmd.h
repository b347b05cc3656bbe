#pragma once
#include "commands/utils.h"

namespace commands::env_cmd {

// Facts about the machine; none reads its parameters.
CommandOutcome get_platform(const Json& params);      // "env.platform"
CommandOutcome get_arch(const Json& params);          // "env.arch"
CommandOutcome is_debug(const Json& params);          // "env.is_debug"
CommandOutcome get_app_data_dir(const Json& params);  // "env.app_data_dir"
CommandOutcome get_home_dir(const Json& params);      // "env.home_dir"

}  // namespace commands::env_cmd
