#pragma once
// The per-user application-data folder and the versioned folders in use.
#include <filesystem>
#include <initializer_list>
#include <string>

#include "thelib/result.h"

namespace app::resource {

using thelib::Result;

Result<std::filesystem::path> get_app_data_dir();
Result<std::filesystem::path> get_i18n_dir_in_app_data();
Result<std::filesystem::path> get_i18n_dir_using();
Result<std::filesystem::path> get_function_dir_in_app_data();
Result<std::filesystem::path> get_function_dir_using();
Result<std::filesystem::path> get_function_category_dir_using(std::initializer_list<std::string> parts);
Result<std::filesystem::path> get_template_dir_using();
// Finds the bundle's resources folder for the rest of the run; called at start-up, before an
// update can exchange the install folder.
void find_exe_resources_dir();
// The user's data folder ($XDG_DATA_HOME, else ~/.local/share); fails without a home folder.
Result<std::filesystem::path> get_user_data_dir();

}  // namespace app::resource
