/*
 * Turns a dotted command name and its JSON parameters into one handler's answer. route tries the
 * "shell." prefix first, then the "tool.exe." and "tool.model." prefixes, and only then looks the
 * exact name up in command_table, a static map built on its first use and kept for the run. Each
 * table entry pairs a handler with effect flags; file-writing commands are listed through the
 * alone wrappers, which hand them an empty Output or folder so they write where their own
 * parameters say. A name matched by no step fails with the name in the message.
 */
#include "commands/command_router.h"

#include <string_view>
#include <unordered_map>

#include "commands/array_cmd.h"
#include "commands/env_cmd.h"
#include "commands/exif_cmd.h"
#include "commands/file_cmd.h"
#include "commands/font_cmd.h"
#include "commands/http_cmd.h"
#include "commands/i18n_cmd.h"
#include "commands/image_cmd.h"
#include "commands/path_cmd.h"
#include "commands/semver_cmd.h"
#include "commands/shell_cmd.h"
#include "commands/template_cmd.h"
#include "commands/text_cmd.h"
#include "commands/tools_cmd.h"
#include "commands/updater_cmd.h"
#include "commands/url_cmd.h"
#include "commands/zip_cmd.h"
#include "functions/tool/read.h"
#include "thelib/log.h"
#include "thelib/text/json.h"

namespace commands::command_router {
namespace {

// The category under which route and route_tool write their records.
constexpr const char* kLog = "project::commands::command_router";

}  // namespace

// The map of the program: every exact command name, the handler that answers it and what the
// command may do beyond answering.
const std::unordered_map<std::string_view, Command>& command_table() {
  // The keys are string_views over string literals, which live for the whole program, so no key
  // dangles. The function-local static is built once, on the first call, and its initialization is
  // thread-safe under the language's rules. "file.rename" and "path.rename" share one handler.
  static const std::unordered_map<std::string_view, Command> table = {
      // Paths
      {"path.exists", {path_cmd::is_exists}},
      {"path.relative.with_home_dir", {path_cmd::relative_with_home_dir}},
      {"path.absolute.with_home_dir", {path_cmd::absolute_with_home_dir}},
      {"path.parse_for_task", {path_cmd::parse_for_task}},
      {"path.split", {path_cmd::split_path}},
      {"path.read", {path_cmd::read_path}},
      {"path.make_unused_path", {path_cmd::make_unused_file_path}},
      {"path.locate", {path_cmd::locate_path, kReachesOutside}},
      {"path.locate.app_data_dir", {path_cmd::locate_app_data_dir, kReachesOutside}},
      {"path.join", {path_cmd::join_path}},
      {"path.new_temp_file_path", {path_cmd::new_temp_file_path, kChangesFiles}},
      {"path.delete", {path_cmd::delete_path, kChangesFiles}},
      {"dir.list", {path_cmd::dir_list}},
      {"dir.create_unused", {file_cmd::make_unused_dir, kChangesFiles}},
      {"dir.new_draft", {file_cmd::new_draft_dir, kChangesFiles}},
      {"dir.claim_draft", {file_cmd::claim_draft_dir, kChangesFiles}},
      {"dir.drop_draft", {file_cmd::drop_draft_dir, kChangesFiles}},

      // Files
      {"file.rename", {file_cmd::rename_file, kChangesFiles}},
      {"path.rename", {file_cmd::rename_file, kChangesFiles}},
      {"file.copy", {alone<file_cmd::copy_file>, kChangesFiles}},
      {"files.clear", {file_cmd::clear_files, kChangesFiles}},
      {"file.info.basic", {file_cmd::get_basic_info}},
      {"file.info.metadata", {file_cmd::get_metadata_info, kReachesOutside}},
      {"file.binary.split", {alone_folder<file_cmd::split_file_in_bytes>, kChangesFiles}},
      {"file.binary.join", {alone<file_cmd::join_files_in_bytes>, kChangesFiles}},
      {"file.count_files", {file_cmd::count_files, kReadsWithoutBound}},
      {"file.get_name", {file_cmd::get_file_name}},
      {"file.get_extension", {file_cmd::get_file_extension}},
      {"file.read", {file_cmd::read_file, kReadsWithoutBound}},
      {"file.write", {alone<file_cmd::write_file>, kChangesFiles}},
      {"file.hash", {file_cmd::hash_file, kReadsWithoutBound}},
      {"file.move_to_unused_path", {file_cmd::move_to_unused_path, kChangesFiles}},
      {"file.write_to_unused_path", {file_cmd::write_to_unused_path, kChangesFiles | kReadsWithoutBound}},

      // Images
      {"file.image.png_optimize", {alone<image_cmd::png_optimize>, kChangesFiles | kReadsWithoutBound}},
      {"file.image.remove_background", {alone<image_cmd::remove_background>, kChangesFiles | kReadsWithoutBound}},
      {"image.svg_to_png", {image_cmd::raw_svg_to_png, kReadsWithoutBound}},
      {"file.svg_to_png", {alone<image_cmd::file_svg_to_png>, kChangesFiles | kReadsWithoutBound}},
      {"file.image_to_svg", {alone<image_cmd::file_image_to_svg>, kChangesFiles | kReadsWithoutBound}},

      // Fonts and EXIF
      {"font.list_system_fonts", {font_cmd::list_system_fonts, kReadsWithoutBound}},
      {"file.exif.get", {exif_cmd::get_tags}},

      // Texts
      {"text.replace", {text_cmd::replace_text}},
      {"text.replace_words", {text_cmd::replace_words}},
      {"text.regex.extract", {text_cmd::regex_extract}},
      {"text.regex.find_all", {text_cmd::regex_find_all}},
      {"text.regex.match", {text_cmd::regex_match}},
      {"text.split", {text_cmd::split_text}},
      {"text.datetime.split", {text_cmd::datetime_split}},

      // Environment, arrays, versions, links, archives
      {"array.get", {array_cmd::get_item}},
      {"env.platform", {env_cmd::get_platform}},
      {"env.arch", {env_cmd::get_arch}},
      {"env.is_debug", {env_cmd::is_debug}},
      {"env.app_data_dir", {env_cmd::get_app_data_dir}},
      {"env.home_dir", {env_cmd::get_home_dir}},
      {"semver.compare", {semver_cmd::compare}},
      {"url.open", {url_cmd::open_url, kReachesOutside}},
      {"zip.unzip_file", {alone_folder<zip_cmd::unzip_file>, kChangesFiles}},

      // Tool data
      {"tool_data.get_all_tools", {tools_cmd::get_tools}},
      {"tool_data.get_bin_path", {tools_cmd::get_tool_bin_path}},
      {"tool_data.check_model", {tools_cmd::check_model, kReadsWithoutBound}},

      // Translations and templates
      {"i18n.load.languages", {i18n_cmd::load_languages}},
      {"i18n.load.translation", {i18n_cmd::load_translation}},
      {"template.list_templates", {template_cmd::list_templates}},
      {"template.get_template_content", {template_cmd::get_template_content}},

      // Downloads and updates
      {"http.download_file", {http_cmd::download_file, kChangesFiles | kReachesOutside}},
      {"updater.update_functions", {updater_cmd::update_functions, kChangesFiles | kReachesOutside}},
      {"updater.update_i18n", {updater_cmd::update_i18n, kChangesFiles | kReachesOutside}},
      {"updater.download_app_windows_installer", {updater_cmd::download_app_windows_installer, kChangesFiles | kReachesOutside}},
  };
  return table;
}

namespace {

// "tool.exe.<name>" runs the tool's program; "tool.model.<name>" answers for its model file.
CommandOutcome route_tool(const std::string& command, const Json& params) {
  // Both lookups take the full command name, prefix included. A failing check is passed on with
  // its own error, while a tool that is merely absent gets the install message below.
  QM_TRY_ASSIGN(available, functions::tool::read::check_tool_available(command));
  if (!available) {
    // The full command name is logged at error level before the call fails.
    LOG_ERROR(kLog, "Tool `{}` not available.", command);
    return thelib::fail("Tool `" + command + "` not available, please install it first.");
  }
  // Reached only for an available tool; a failing path lookup still ends the call with its error.
  QM_TRY_ASSIGN(bin_path, functions::tool::read::get_bin_path(command));
  // Only the two tool prefixes reach here, so any name without "tool.exe." is a "tool.model." one,
  // answered by the model command with the tool's path instead of running a program.
  if (command.starts_with("tool.exe.")) return shell_cmd::execute(bin_path, params);
  return tools_cmd::model_tool_mock_command_execution(command, bin_path, params);
}

// Every "shell." goes, not only the leading one: "shell.my.shell.tool" runs "my.tool".
std::string program_of_shell_command(const std::string& command) {
  // Walks the name once: where "shell." starts, its six characters are skipped, else one character
  // is copied. For "shell.my.shell.tool": skip at 0, copy "my." at 6 to 8, skip at 9, copy "tool",
  // giving "my.tool". A bare "shell." gives an empty program.
  std::string program;
  constexpr std::string_view prefix = "shell.";
  for (std::size_t i = 0; i < command.size();) {
    // compare clamps the count at the end of the string, so a tail shorter than the prefix just
    // fails to match and is copied.
    if (command.compare(i, prefix.size(), prefix) == 0) {
      i += prefix.size();
    } else {
      program.push_back(command[i++]);
    }
  }
  return program;
}

}  // namespace

CommandOutcome route(const std::string& command, const Json& params) {
  // The parameters are logged through the debug formatter before any check, whatever the outcome.
  LOG_DEBUG(kLog, "route - command: {}, params: {}", command, thelib::json::debug(params));
  // The shell prefix is tested first, so "shell.tool.exe.x" runs a program named "tool.exe.x" and
  // never reaches the tool check.
  if (command.starts_with("shell.")) return shell_cmd::execute(program_of_shell_command(command), params);
  // Tool names never reach the table; both prefixes go through the availability check.
  if (command.starts_with("tool.exe.") || command.starts_with("tool.model.")) return route_tool(command, params);
  const auto& table = command_table();
  // Only exact, case-sensitive names match, and only the handler is called: the effect flags are
  // not read here.
  if (auto it = table.find(command); it != table.end()) return it->second.handler(params);
  return thelib::fail("Unknown command: " + command);
}

}  // namespace commands::command_router
