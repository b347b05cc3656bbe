#include "commands/command_router.h"

#include <string_view>
#include <unordered_map>

#include "app/logger.h"
#include "commands/file_cmd.h"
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
      {"file.rename", file_cmd::rename_file},
      {"path.rename", file_cmd::rename_file},
      {"file.copy", file_cmd::copy_file},
      {"files.clear", file_cmd::clear_files},
      {"file.info.basic", file_cmd::get_basic_info},
      {"file.info.metadata", file_cmd::get_metadata_info},
      {"file.binary.split", file_cmd::split_file_in_bytes},
      {"file.binary.join", file_cmd::join_files_in_bytes},
      {"file.count_files", file_cmd::count_files},
      {"file.get_name", file_cmd::get_file_name},
      {"file.get_extension", file_cmd::get_file_extension},
      {"file.read", file_cmd::read_file},
      {"file.write", file_cmd::write_file},
      {"file.hash", file_cmd::hash_file},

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
