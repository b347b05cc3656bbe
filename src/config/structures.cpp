/*
 * Keeps one settings document in memory and mirrors it to a JSON file under the application-data
 * folder. Loading creates the folders and an empty "{}" file when no file exists. set and set_all
 * change the in-memory data and then write the whole document back atomically. get and get_all
 * only read memory and never touch the disk.
 */
#include "config/structures.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include "app/resource.h"
#include "thelib/errors.h"
#include "thelib/files/file_io.h"
#include "thelib/log.h"

namespace config {
namespace fs = std::filesystem;
using thelib::fail;

AppConfig AppConfig::make(std::string name) {
  AppConfig config;
  config.name = std::move(name);
  return config;
}

Result<fs::path> AppConfig::get_file() const {
  QM_TRY_ASSIGN(dir, app::resource::get_app_data_dir());
  // For example, the name "ui" with the default category gives <app data>/settings/user/ui.json.
  return dir / "settings" / category / (name + ".json");
}

Status AppConfig::load_from_file() {
  QM_TRY_ASSIGN(path, get_file());
  std::error_code ec;
  if (!fs::exists(fs::status(path, ec))) {
    if (!path.has_parent_path()) return fail("Invalid file path, can't get parent");
    fs::create_directories(path.parent_path(), ec);
    if (ec) return fail(thelib::sys_error_text(ec));
    QM_TRY(thelib::write_file_atomic(path, "{}"));
    data = Json::object();
    return {};
  }
  QM_TRY_ASSIGN(text, thelib::read_file_text(path));
  // Any valid JSON is kept as it is, even an array. A read or parse error returns before data is
  // touched, so data is left unchanged.
  QM_TRY_ASSIGN(parsed, thelib::json::parse(text));
  data = std::move(parsed);
  return {};
}

Status AppConfig::save_to_file() const {
  const std::string text = thelib::json::to_pretty_text(data);
  QM_TRY_ASSIGN(path, get_file());
  if (!path.has_parent_path()) return fail("Invalid file path");
  std::error_code ec;
  fs::create_directories(path.parent_path(), ec);
  if (ec) return fail(thelib::sys_error_text(ec));
  QM_TRY(thelib::write_file_atomic(path, text));
  LOG_INFO("project::config::structures", "Saved {} config to file: {}", name,
           thelib::json::debug_quote(path.string()));
  return {};
}

Json AppConfig::get_all() const { return data; }

Result<Json> AppConfig::get(const Json& args) const {
  if (!args.is_array()) return fail("Invalid args, require an array");
  Json result = Json::object();
  for (const auto& item : args) {
    if (!item.is_string()) continue;
    const auto& key = item.get_ref<const std::string&>();
    // Non-string keys are skipped and missing keys map to null. With data {"a":1} and args
    // ["a","b",3] the result is {"a":1,"b":null}. When data is not an object, every key answers
    // null.
    if (data.is_object() && data.contains(key)) result[key] = data.at(key);
    else result[key] = nullptr;
  }
  return result;
}

Result<Json> AppConfig::set(const Json& args) {
  if (!args.is_object()) return fail("Invalid args, require an object");
  // A hand-edited file may hold a non-object; it has no members to replace, so start afresh.
  if (!data.is_object()) data = Json::object();
  // Only top-level members are replaced, and members the args don't name are kept. The caller gets
  // the args back, not the merged document.
  for (const auto& [key, value] : args.items()) data[key] = value;
  QM_TRY(save_to_file());
  return args;
}

Result<Json> AppConfig::set_all(const Json& value) {
  // Any JSON is accepted, including a non-object, which makes every later get answer null for each
  // key.
  data = value;
  QM_TRY(save_to_file());
  return Json{{"all", "ok"}};
}

}  // namespace config
