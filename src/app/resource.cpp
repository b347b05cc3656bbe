#include "app/resource.h"

#include "thelib/platform/sys.h"

namespace app::resource {
namespace fs = std::filesystem;

namespace {

// "<app data>/<kind>/<version folder>" when it exists, else the bundle's "<resources>/<kind>".
Result<fs::path> versioned_dir_using(const char* kind) {
  QM_TRY_ASSIGN(data, get_app_data_dir());
  fs::path versioned = data / kind / thelib::sys::get_app_ver_dirname();
  std::error_code ec;
  if (fs::exists(versioned, ec)) return versioned;
  QM_TRY_ASSIGN(resources, thelib::sys::get_exe_resources_dir());
  return resources / kind;
}

}  // namespace

Result<fs::path> get_user_data_dir() {
  auto data = thelib::sys::get_user_data_dir();
  if (!data) return thelib::fail("Cannot get user's data directory");
  return *data;
}

Result<fs::path> get_app_data_dir() {
  QM_TRY_ASSIGN(data, get_user_data_dir());
  return data / "Quillmarsh";
}

Result<fs::path> get_i18n_dir_in_app_data() {
  QM_TRY_ASSIGN(data, get_app_data_dir());
  return data / "i18n" / thelib::sys::get_app_ver_dirname();
}

Result<fs::path> get_i18n_dir_using() { return versioned_dir_using("i18n"); }

Result<fs::path> get_function_dir_in_app_data() {
  QM_TRY_ASSIGN(data, get_app_data_dir());
  return data / "functions" / thelib::sys::get_app_ver_dirname();
}

Result<fs::path> get_function_dir_using() { return versioned_dir_using("functions"); }

Result<fs::path> get_function_category_dir_using(std::initializer_list<std::string> parts) {
  QM_TRY_ASSIGN(dir, get_function_dir_using());
  for (const auto& part : parts) dir /= part;
  return dir;
}

Result<fs::path> get_template_dir_using() { return versioned_dir_using("templates"); }

}  // namespace app::resource
