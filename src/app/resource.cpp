#include "app/resource.h"

#include "thelib/platform/sys.h"

namespace app::resource {
namespace fs = std::filesystem;

namespace {

// The bundle's resources folder as found at the start: once an update has exchanged the install
// folder, /proc/self/exe names the old one, removed, until the restart, while the path found at
// the start holds the installed version's whole folder.
const Result<fs::path>& exe_resources_dir() {
  static const Result<fs::path> dir = thelib::sys::get_exe_resources_dir();
  return dir;
}

// "<app data>/<kind>/<version folder>" when it exists, else the bundle's "<resources>/<kind>".
Result<fs::path> versioned_dir_using(const char* kind) {
  QM_TRY_ASSIGN(data, get_app_data_dir());
  fs::path versioned = data / kind / thelib::sys::get_app_ver_dirname();
  std::error_code ec;
  if (fs::exists(versioned, ec)) return versioned;
  const auto& resources = exe_resources_dir();
  if (!resources) return thelib::fail(resources.error());
  return *resources / kind;
}

}  // namespace

void find_exe_resources_dir() { (void)exe_resources_dir(); }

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
