/*
 * Validates a tool package's config.json into a ToolFunction, and the first failure is the answer.
 * The checks run in this order: the type, the shared profile and matches checks, bin.path and its
 * resolution, then, for "tool.exe" only, the version arguments. The program path is chosen per
 * platform. When it contains "/", it is rebuilt piece by piece under the application-data folder.
 */
#include "functions/tool/structures.h"

#include "app/resource.h"
#include "thelib/files/file_path.h"
#include "thelib/platform/sys.h"
#include "thelib/text/strings.h"

namespace functions::tool {
namespace {

using thelib::fail;
using thelib::Result;

// The platform's entry of "bin.path", else the "*" entry; a null entry is as good as none.
Result<std::string> bin_path_text(const Json& config) {
  // The chained member calls make a missing bin, a non-object bin and a missing path all read as
  // null.
  const Json& paths = common::member(common::member(config, "bin"), "path");
  if (paths.is_null()) return fail("Not found `bin.path` key in config data");
  const Json* chosen = nullptr;
  // Only an object is searched, and the current platform's key wins over "*". A bin.path that is a
  // string or an array finds no entry and fails below.
  if (paths.is_object()) {
    if (auto it = paths.find(thelib::sys::get_platform()); it != paths.end()) chosen = &*it;
    else if (auto star = paths.find("*"); star != paths.end()) chosen = &*star;
  }
  if (!chosen || chosen->is_null()) return fail("Not found bin path for current platform");
  // A non-string entry yields the empty text, not an error.
  return chosen->is_string() ? chosen->get<std::string>() : std::string();
}

// A text with "/" names a file under the application-data folder, piece by piece; a downloaded
// package must not reach outside it, so "." and ".." pieces are refused.
Result<std::string> resolve_bin_path(const std::string& text) {
  // A text with no "/", such as a bare program name, is returned untouched.
  if (text.find('/') == std::string::npos) return text;
  QM_TRY_ASSIGN(data_dir, app::resource::get_app_data_dir());
  std::string path = thelib::utf8_lossy(data_dir.native());
  std::size_t start = 0;
  for (;;) {
    std::size_t end = text.find('/', start);
    std::string piece = text.substr(start, end == std::string::npos ? std::string::npos : end - start);
    // For example, "tools/x/run" becomes <app data>/tools/x/run, while "tools/../x" is refused.
    if (piece == "." || piece == "..") return fail("Invalid bin path: " + text);
    path = thelib::file_path::join_path(path, piece);
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return path;
}

std::vector<std::string> texts_of(const Json& value) {
  std::vector<std::string> out;
  if (!value.is_array()) return out;
  // Non-string arguments become empty texts and keep their positions.
  for (const auto& item : value) out.push_back(item.is_string() ? item.get<std::string>() : std::string());
  return out;
}

}  // namespace

Result<ToolFunction> ToolFunction::create(const std::string& id, const Json& config, const std::string& worker_file,
                                          const std::string& worker_utils_file) {
  const std::string type = common::text_member(config, "type");
  if (type != "tool.exe" && type != "tool.model") return fail("Ignore the function, unknown type: " + type);
  QM_TRY_ASSIGN(checked, common::check_profile_and_matches(config));
  QM_TRY_ASSIGN(text, bin_path_text(config));
  QM_TRY_ASSIGN(bin_path, resolve_bin_path(text));
  const Json& bin = common::member(config, "bin");
  auto version_args = texts_of(common::member(bin, "version_arguments"));
  // Only an exe needs version arguments, because check_tool_available runs them; a model is
  // checked only by its file existing.
  if (type == "tool.exe" && version_args.empty())
    return fail("Missing `version_arguments` in config data for tool.exe");
  const Json& required = common::member(bin, "required_version");
  ToolFunction tool;
  tool.name = id;
  tool.func_type = type;
  tool.profile = std::move(checked.profile);
  tool.matches = std::move(checked.matches);
  tool.worker_file = worker_file;
  tool.worker_utils_file = worker_utils_file;
  tool.bin_path = std::move(bin_path);
  tool.bin_version_args = std::move(version_args);
  // Missing bounds read as empty texts, like the app range in matches.
  tool.required_bin_version = {common::text_member(required, "min"), common::text_member(required, "max")};
  // installation is copied as raw JSON and is null when absent.
  tool.installation = common::member(bin, "installation");
  return tool;
}

Json ToolFunction::to_json() const {
  return {{"available", available},
          {"bin_path", bin_path},
          {"bin_version_args", bin_version_args},
          {"func_type", func_type},
          {"installation", installation},
          {"matches", matches.to_json()},
          {"name", name},
          {"profile", profile.to_json()},
          {"required_bin_version", {{"max", required_bin_version.max}, {"min", required_bin_version.min}}},
          {"version", version},
          {"worker_file", worker_file},
          {"worker_utils_file", worker_utils_file}};
}

}  // namespace functions::tool
