/*
 * Runs the pack updates and the installer download, each against the app data folder. pack_result
 * turns the library outcome into a command result. A failure passes through. An update keeps the
 * status and gets the caller's message. An up-to-date pack answers status "ignored". In every case
 * but failure the content is the version.
 */
#include "commands/updater_cmd.h"

#include "app/resource.h"
#include "thelib/net/pack_update.h"
#include "thelib/platform/sys.h"

namespace commands::updater_cmd {
namespace {

CommandOutcome pack_result(thelib::Result<thelib::pack_update::Outcome> outcome, const char* updated_message) {
  QM_TRY_ASSIGN(done, std::move(outcome));
  CommandResult result = CommandResult::with_content(done.version);
  if (done.updated) {
    result.message = updated_message;
  } else {
    result.status = "ignored";
    result.message = "It's already the latest version";
  }
  return result;
}

}  // namespace

CommandOutcome update_functions(const Json&) {
  QM_TRY_ASSIGN(target, app::resource::get_function_dir_in_app_data());
  const std::string version_dir = thelib::sys::get_app_ver_dirname();
  QM_TRY_ASSIGN(app_data, app::resource::get_app_data_dir());
  // The functions pack is passed true as its second setting and i18n is passed false; both use the
  // same three folders.
  return pack_result(thelib::pack_update::update_pack({"functions", true}, {app_data, version_dir, target}),
                     "Functions updated");
}

CommandOutcome update_i18n(const Json&) {
  const std::string version_dir = thelib::sys::get_app_ver_dirname();
  QM_TRY_ASSIGN(app_data, app::resource::get_app_data_dir());
  QM_TRY_ASSIGN(target, app::resource::get_i18n_dir_in_app_data());
  return pack_result(thelib::pack_update::update_pack({"i18n", false}, {app_data, version_dir, target}),
                     "I18N translations updated");
}

CommandOutcome download_app_windows_installer(const Json& params) {
  QM_TRY_ASSIGN(version, utils::get_required_string(params, "version"));
  // The library checks the version before anything is downloaded.
  if (!thelib::pack_update::is_valid_installer_version(version)) return thelib::fail("`version` is invalid");
  QM_TRY_ASSIGN(app_data, app::resource::get_app_data_dir());
  QM_TRY_ASSIGN(file, thelib::pack_update::download_windows_installer(version, app_data));
  // The content is the path of the downloaded file.
  CommandResult result = CommandResult::with_content(file.string());
  result.message = "Installer downloaded";
  return result;
}

}  // namespace commands::updater_cmd
