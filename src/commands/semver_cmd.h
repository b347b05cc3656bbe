#pragma once
#include "commands/utils.h"

namespace commands::semver_cmd {

// "semver.compare": {"version1", "version2", "operator"} → whether version1 <operator> version2.
CommandOutcome compare(const Json& params);

}  // namespace commands::semver_cmd
