#pragma once
#include "commands/utils.h"

namespace commands::array_cmd {

// "array.get": {"array", "index"}; a negative index counts from the end.
CommandOutcome get_item(const Json& params);

}  // namespace commands::array_cmd
