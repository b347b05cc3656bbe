/*
 * Serves the bundled templates, stored as root/scope/category/template folders under the template
 * directory the resource module picks. Each path part comes through get_folder_entry_param, so it
 * names exactly one folder entry. list_templates gathers each template folder's meta.json, name
 * and preview image. get_template_content returns one file of a template as text.
 */
#include "commands/template_cmd.h"

#include <algorithm>
#include <filesystem>
#include <system_error>
#include <vector>

#include "app/resource.h"
#include "thelib/errors.h"
#include "thelib/files/file_io.h"
#include "thelib/files/json_file.h"
#include "thelib/log.h"
#include "thelib/text/json.h"
#include "thelib/text/strings.h"

namespace commands::template_cmd {
namespace {
namespace fs = std::filesystem;
using thelib::json::debug_quote;
constexpr const char* kLog = "project::commands::template_cmd";
}  // namespace

CommandOutcome list_templates(const Json& params) {
  QM_TRY_ASSIGN(root, app::resource::get_template_dir_using());
  QM_TRY_ASSIGN(scope, utils::get_folder_entry_param(params, "scope", "list_templates", kLog));
  QM_TRY_ASSIGN(category, utils::get_folder_entry_param(params, "category", "list_templates", kLog));
  const fs::path category_dir = root / scope / category;
  std::error_code ec;
  // An error from exists counts as absent and gives the same failure.
  if (!fs::exists(category_dir, ec)) {
    LOG_ERROR(kLog, "Template category not found: {}", debug_quote(category_dir.string()));
    return thelib::fail("Template category not found");
  }

  std::vector<Json> items;
  fs::directory_iterator it(category_dir, ec);
  // The iterator's error code ends the loop. An error while opening or advancing fails the command
  // right after the loop.
  for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
    std::error_code type_ec;
    // Plain files, and entries whose type cannot be read, are skipped.
    if (!it->is_directory(type_ec)) continue;
    const fs::path dir = it->path();
    auto meta = thelib::json::load_json_file(dir / "meta.json");
    // A folder without a loadable meta.json is logged and left out of the list.
    if (!meta) {
      LOG_ERROR(kLog, "load_json_file error: {}", meta.error());
      continue;
    }
    const fs::path preview_file = dir / "preview.webp";
    auto preview = thelib::read_file_bytes(preview_file);
    // A missing or unreadable preview only warns, and the item keeps an empty byte list.
    if (!preview) {
      LOG_WARN(kLog, "failed to read preview file: {}, error: {}", debug_quote(preview_file.string()), preview.error());
    }
    const std::string bytes = preview ? std::move(preview).value() : std::string();
    // The preview goes out as a JSON array of byte values, and the folder name is converted to
    // valid UTF-8 lossily.
    items.push_back(Json{{"meta", std::move(meta).value()},
                         {"name", thelib::utf8_lossy(dir.filename().string())},
                         {"preview", std::vector<std::uint8_t>(bytes.begin(), bytes.end())}});
  }
  if (ec) return thelib::fail(thelib::sys_error_text(ec));
  // Directory order is unspecified, so items are sorted by name in byte order; stable_sort keeps
  // equal names in the order read.
  std::stable_sort(items.begin(), items.end(), [](const Json& a, const Json& b) {
    return a["name"].get_ref<const std::string&>() < b["name"].get_ref<const std::string&>();
  });
  return CommandResult::with_content(Json(std::move(items)));
}

CommandOutcome get_template_content(const Json& params) {
  QM_TRY_ASSIGN(root, app::resource::get_template_dir_using());
  QM_TRY_ASSIGN(scope, utils::get_folder_entry_param(params, "scope", "load_template", kLog));
  QM_TRY_ASSIGN(category, utils::get_folder_entry_param(params, "category", "load_template", kLog));
  QM_TRY_ASSIGN(name, utils::get_folder_entry_param(params, "template", "load_template", kLog));
  QM_TRY_ASSIGN(content_file, utils::get_folder_entry_param(params, "content_file", "load_template", kLog));
  const fs::path file = root / scope / category / name / content_file;
  std::error_code ec;
  if (!fs::exists(file, ec)) {
    LOG_ERROR(kLog, "Template content file not found: {}", debug_quote(file.string()));
    return thelib::fail("Template content file not found");
  }
  auto text = thelib::read_file_text(file);
  if (!text) {
    LOG_ERROR(kLog, "read content file error: {}", text.error());
    return thelib::fail("read content file error");
  }
  return CommandResult::with_content(std::move(text).value());
}

}  // namespace commands::template_cmd
