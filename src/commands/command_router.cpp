#include "commands/command_router.h"

#include <string_view>
#include <unordered_map>

#include "app/logger.h"
#include "commands/array_cmd.h"
#include "commands/env_cmd.h"
#include "commands/i18n_cmd.h"
#include "commands/semver_cmd.h"
#include "commands/template_cmd.h"
#include "commands/url_cmd.h"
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
      {"array.get", array_cmd::get_item},
      {"env.platform", env_cmd::get_platform},
      {"env.arch", env_cmd::get_arch},
      {"env.is_debug", env_cmd::is_debug},
      {"env.app_data_dir", env_cmd::get_app_data_dir},
      {"env.home_dir", env_cmd::get_home_dir},
      {"semver.compare", semver_cmd::compare},
      {"url.open", url_cmd::open_url},
      {"zip.unzip_file", zip_cmd::unzip_file},

      // Tool data

      // Translations and templates
      {"i18n.load.languages", i18n_cmd::load_languages},
      {"i18n.load.translation", i18n_cmd::load_translation},
      {"template.list_templates", template_cmd::list_templates},
      {"template.get_template_content", template_cmd::get_template_content},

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
