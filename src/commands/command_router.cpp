#include "commands/command_router.h"

#include <string_view>
#include <unordered_map>

#include "app/logger.h"
#include "commands/zip_cmd.h"
#include "thelib/json.h"

namespace commands::command_router {
namespace {

constexpr const char* kLog = "project::commands::command_router";

using Handler = CommandOutcome (*)(const Json&);

// The map of the program: every exact command name and the handler that answers it.
const std::unordered_map<std::string_view, Handler>& command_table() {
  static const std::unordered_map<std::string_view, Handler> table = {
      // Paths

      // Files

      // Texts

      // Environment, arrays, versions, links, archives
      {"zip.unzip_file", zip_cmd::unzip_file},

      // Tool data

      // Translations and templates

  };
  return table;
}

}  // namespace

CommandOutcome route(const std::string& command, const Json& params) {
  LOG_DEBUG(kLog, "route - command: {}, params: {}", command, thelib::json::debug(params));
  const auto& table = command_table();
  if (auto it = table.find(command); it != table.end()) return it->second(params);
  return thelib::fail("Unknown command: " + command);
}

}  // namespace commands::command_router
