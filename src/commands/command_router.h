#pragma once
#include <string>
#include <string_view>
#include <unordered_map>

#include "commands/utils.h"

namespace commands::command_router {

using Handler = CommandOutcome (*)(const Json&);

// What a command may do beyond answering; a command with none of these only reads what it is
// given (paths, names, the application's own data) in bounded time.
enum Effect : unsigned {
  kChangesFiles = 1,        // creates, writes, moves or deletes files or folders
  kReachesOutside = 2,      // starts a program, opens another application's window or uses the network
  kReadsWithoutBound = 4,   // reads whole files or walks whole trees: the work grows with the data
};

struct Command {
  Handler handler;
  unsigned effects = 0;

  bool changes_files() const { return effects & kChangesFiles; }
};

// Every exact command name; the "shell." and "tool." prefixes run programs and are not listed.
const std::unordered_map<std::string_view, Command>& command_table();

// Maps a dotted command name to its handler: the shell and tool prefixes first, then exact names.
CommandOutcome route(const std::string& command, const Json& params);

}  // namespace commands::command_router
