/*
 * Loads translation data from the translations folder in use: the list of languages from one JSON
 * file, and, for a language code, up to three JSON files merged into one object keyed by each
 * file's name before its first dot. A missing or unreadable languages file fails the command,
 * while a missing translation file only leaves its key out and a broken one leaves it as an empty
 * object.
 */
#include "commands/i18n_cmd.h"

#include <filesystem>
#include <system_error>

#include "app/resource.h"
#include "thelib/files/json_file.h"
#include "thelib/log.h"
#include "thelib/text/json.h"

namespace commands::i18n_cmd {
namespace {
namespace fs = std::filesystem;
constexpr const char* kLog = "project::commands::i18n_cmd";
}  // namespace

CommandOutcome load_languages(const Json&) {
  QM_TRY_ASSIGN(dir, app::resource::get_i18n_dir_using());
  const fs::path file = dir / "languages.json";
  LOG_INFO(kLog, "Loading languages from: {}", thelib::json::debug_quote(file.string()));
  auto languages = thelib::json::load_json_file(file);
  if (!languages) {
    LOG_ERROR(kLog, "Failed to load languages: {}", languages.error());
    return std::move(languages).take_error();
  }
  return CommandResult::with_content(std::move(languages).value());
}

CommandOutcome load_translation(const Json& params) {
  QM_TRY_ASSIGN(dir, app::resource::get_i18n_dir_using());
  QM_TRY_ASSIGN(lang_code, utils::get_folder_entry_param(params, "lang_code", "load_translation", kLog));
  const fs::path lang_dir = dir / lang_code;
  Json content = Json::object();
  for (const char* name : {"app.json", "file-info.json", "raw.json"}) {
    // The key is the name up to its first dot: "file-info.json" gives "file-info".
    const std::string key(name, std::string_view(name).find('.'));
    const fs::path file = lang_dir / name;
    std::error_code ec;
    // A file that does not exist, or whose existence cannot be checked, is skipped and its key
    // stays absent from the answer.
    if (!fs::exists(file, ec)) continue;
    auto data = thelib::json::load_json_file(file);
    if (data) {
      content[key] = std::move(data).value();
    } else {
      // One broken file should not take the other texts of the language with it.
      LOG_ERROR(kLog, "Failed to load language data: {}", data.error());
      content[key] = Json::object();
    }
  }
  return CommandResult::with_content(std::move(content));
}

}  // namespace commands::i18n_cmd
