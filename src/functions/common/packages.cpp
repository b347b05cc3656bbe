/*
 * Lists the package folders of one function category and keeps those that have a parseable
 * "config.json" and a "worker.js". The config is only parsed here; accepted_packages validates it
 * afterwards.
 */
#include "functions/common/packages.h"

#include <sys/stat.h>

#include "app/resource.h"
#include "thelib/files/file_find.h"
#include "thelib/files/file_path.h"
#include "thelib/files/json_file.h"
#include "thelib/log.h"
#include "thelib/text/json.h"
#include "thelib/text/strings.h"

namespace functions::common {

thelib::Result<std::vector<PackageFiles>> read_category(const std::string& category, const std::string& id_prefix,
                                                        const std::string& utils_script, const char* log_target) {
  using thelib::file_path::join_path;
  QM_TRY_ASSIGN(category_dir, app::resource::get_function_category_dir_using({category}));
  QM_TRY_ASSIGN(functions_dir, app::resource::get_function_dir_using());
  const std::string category_text = thelib::utf8_lossy(category_dir.native());
  // Every package of one call shares this path: <functions dir>/_utils/<utils_script>.
  const std::string utils_file = join_path(join_path(thelib::utf8_lossy(functions_dir.native()), "_utils"), utils_script);
  std::vector<PackageFiles> packages;
  for (const auto& folder : thelib::file_find::get_sub_dirnames(category_dir)) {
    const std::string package_dir = join_path(category_text, folder);
    auto config = thelib::json::load_json_file(join_path(package_dir, "config.json"));
    if (!config) {
      LOG_WARN(log_target, "Failed to read config.json: {}", config.error());
      continue;
    }
    const std::string worker = join_path(package_dir, "worker.js");
    struct stat st;
    // Only existence is checked, through stat; the worker file is not read here.
    if (::stat(worker.c_str(), &st) != 0) {
      LOG_WARN(log_target, "Worker file not found: {}", worker);
      continue;
    }
    // For example, the prefix "file" and the folder "rename" give the id "file.rename".
    packages.push_back({id_prefix + "." + folder, std::move(*config), worker, utils_file});
  }
  return packages;
}

}  // namespace functions::common
