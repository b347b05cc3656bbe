#include "commands/command_router.h"

#include <string_view>
#include <unordered_map>

#include "app/logger.h"
#include "commands/text_cmd.h"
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
      {"text.replace", text_cmd::replace_text},
      {"text.replace_words", text_cmd::replace_words},
      {"text.regex.extract", text_cmd::regex_extract},
      {"text.regex.find_all", text_cmd::regex_find_all},
      {"text.regex.match", text_cmd::regex_match},
      {"text.split", text_cmd::split_text},
      {"text.datetime.split", text_cmd::datetime_split},

      // Environment, arrays, versions, links, archives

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
