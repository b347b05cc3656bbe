#pragma once
#include <string>

#include "commands/utils.h"

namespace commands::command_router {

// Maps a dotted command name to its handler: the shell and tool prefixes first, then exact names.
CommandOutcome route(const std::string& command, const Json& params);

}  // namespace commands::command_router
