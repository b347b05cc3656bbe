#pragma once
#include <string>
#include <string_view>
#include <unordered_map>

#include "commands/utils.h"
#include "thelib/files/file_io.h"

namespace commands::command_router {

using Handler = CommandOutcome (*)(const Json&);

// A command that writes one output file, handed where it goes: alone, the path its parameters
// name; through "file.write_to_unused_path", a draft that is named once the command answered.
using FileWriter = CommandOutcome (*)(const Json&, const thelib::Output&);
// A command that fills a folder, handed the folder: alone (empty), the one its "output_dir"
// names; through "file.write_to_unused_path", a draft for it, while its messages name that one.
using FolderWriter = CommandOutcome (*)(const Json&, const std::string& into);
template <FileWriter W>
CommandOutcome alone(const Json& params) {
  return W(params, thelib::Output());
}
template <FolderWriter W>
CommandOutcome alone_folder(const Json& params) {
  return W(params, std::string());
}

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
