/*
 * Answers "font.list_system_fonts" by listing the fonts of the user's font folder, optionally
 * limited to given extensions, and turning each font and each of its name records into JSON
 * together with the home folder. The two helpers only shape JSON; list_system_fonts does the
 * lookups and is the only place that fails.
 */
#include "commands/font_cmd.h"

#include <string>
#include <vector>

#include "thelib/fonts/font_names.h"
#include "thelib/platform/sys.h"
#include "thelib/text/strings.h"

namespace commands::font_cmd {
namespace {

constexpr const char* kLog = "project::commands::font_cmd";

// Each numeric id becomes a decimal string, so an id of 3 is answered as "3", while the name text
// is kept as it is.
Json name_record_json(const thelib::fonts::NameRecord& rec) {
  return {{"encoding_id", std::to_string(rec.encoding_id)},
          {"language_id", std::to_string(rec.language_id)},
          {"name", rec.name},
          {"name_id", std::to_string(rec.name_id)}};
}

Json font_json(const thelib::fonts::FontFile& font) {
  Json names = Json::array();
  for (const auto& rec : font.names) names.push_back(name_record_json(rec));
  return {{"ext", font.ext},
          {"family_name", font.family_name},
          {"full_name", font.full_name},
          {"local_name", font.local_name},
          {"names", std::move(names)},
          {"path", font.path}};
}

}  // namespace

CommandOutcome list_system_fonts(const Json& params) {
  auto dir = thelib::sys::get_user_font_dir();
  if (!dir) return thelib::fail("Cannot get user's font directory");
  std::vector<std::string> exts;
  if (const Json* value = utils::find_param(params, "exts")) {
    if (!value->is_array()) return thelib::fail("exts must be an array");
    // An item that is not a string still takes its place in the list, as an empty string, instead
    // of failing the command.
    for (const Json& item : *value) exts.push_back(item.is_string() ? item.get<std::string>() : std::string());
  }
  QM_TRY_ASSIGN(fonts, thelib::fonts::list_fonts(*dir, exts, kLog));

  Json list = Json::array();
  for (const auto& font : fonts) list.push_back(font_json(font));
  std::string home;
  // A home folder that cannot be found, or whose path is not valid UTF-8, is answered as an empty
  // string and never fails the command.
  if (auto found = thelib::sys::get_home_dir(); found && thelib::is_valid_utf8(found->string())) home = found->string();
  return CommandResult::with_content({{"fonts", std::move(list)}, {"home_dir", home}});
}

}  // namespace commands::font_cmd
