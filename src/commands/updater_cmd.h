#pragma once
#include "commands/utils.h"

namespace commands::updater_cmd {

// "updater.update_functions": no parameters.
CommandOutcome update_functions(const Json& params);
// "updater.update_i18n": no parameters.
CommandOutcome update_i18n(const Json& params);
// "updater.download_app_windows_installer": {"version"}.
CommandOutcome download_app_windows_installer(const Json& params);

}  // namespace commands::updater_cmd
