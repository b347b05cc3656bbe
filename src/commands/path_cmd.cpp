/*
 * Answers the path commands: whether a path exists, conversion to and from home-relative forms,
 * describing, splitting and joining paths, listing folders, making unused or temporary file paths,
 * revealing paths and deleting them. Most commands read their parameters through shared list and
 * string helpers, with the StringListRule constants below fixing the accepted keys and error
 * texts, and leave the filesystem work to the file_path and file_find libraries. delete_path
 * carries the most rules: paths inside the application's data folder are removed at once, and
 * everything else goes to the Trash.
 */
#include "commands/path_cmd.h"

#include <set>
#include <string>
#include <vector>

#include "app/resource.h"
#include "functions/file/methods.h"
#include "thelib/errors.h"
#include "thelib/files/file_find.h"
#include "thelib/files/file_path.h"
#include "thelib/log.h"
#include "thelib/platform/desktop.h"
#include "thelib/text/json.h"
#include "thelib/text/strings.h"

namespace commands::path_cmd {
namespace {

namespace fp = thelib::file_path;
namespace ff = thelib::file_find;
using thelib::fail;
using utils::find_param;
using utils::get_string_val_from_params;
using utils::is_true_param;

constexpr const char* kLog = "project::commands::path_cmd";
// The walk of a selection looks at no further selected path once this many files were seen.
constexpr std::uint32_t kLimitWalkFile = 500;

constexpr utils::StringListRule kHomeFormInputs{.keys = {"input_paths"},
                                                .missing = "input_paths is required",
                                                .not_array = "{} must be an array",
                                                .items = utils::ListItems::OnlyTexts,
                                                .not_text = "path must be a string: "};
constexpr utils::StringListRule kTaskInputs{.keys = {"input_paths"},
                                            .missing = "Missing input_paths",
                                            .not_array = "Missing input_paths",
                                            .items = utils::ListItems::TextsOrEmpty};
constexpr utils::StringListRule kLocateInputs{
    .keys = {"input_paths"}, .missing = "Missing input_paths", .not_array = "Missing input_paths"};
// Deleting accepts its list under "input_paths" or "paths"; each other rule names only
// "input_paths" or "parts".
constexpr utils::StringListRule kDeleteInputs{.keys = {"input_paths", "paths"},
                                              .missing = "parameter `input_paths` or `paths` is required",
                                              .not_array = "{} must be an array"};
constexpr utils::StringListRule kJoinParts{.keys = {"parts"},
                                           .missing = "`parts` is required",
                                           .not_array = "`{}` must be an array",
                                           .items = utils::ListItems::TextsOrEmpty};

// Shared by the two home-form commands: applies the given conversion to each path and answers the
// results one for one, in the input's order.
CommandOutcome convert_home_forms(const Json& params, std::string (*convert)(std::string_view)) {
  QM_TRY_ASSIGN(paths, utils::string_list_param(params, kHomeFormInputs));
  Json out = Json::array();
  for (const auto& path : paths) out.push_back(convert(path));
  return CommandResult::with_content(std::move(out));
}

// The data folder as text, converted with utf8_lossy so that it can be joined and answered as a
// string.
Result<std::string> app_data_text() {
  QM_TRY_ASSIGN(dir, app::resource::get_app_data_dir());
  return thelib::utf8_lossy(dir.native());
}

}  // namespace

CommandOutcome is_exists(const Json& params) {
  QM_TRY_ASSIGN(path, get_string_val_from_params({"input_path", "path"}, params));
  // The content is a bare boolean, not an object.
  return CommandResult::with_content(fp::path_kind(path).exists);
}

CommandOutcome relative_with_home_dir(const Json& params) {
  return convert_home_forms(params, fp::get_relative_path_with_home_dir);
}

CommandOutcome absolute_with_home_dir(const Json& params) {
  return convert_home_forms(params, fp::get_absolute_path_with_home_dir);
}

CommandOutcome parse_for_task(const Json& params) {
  QM_TRY_ASSIGN(inputs, utils::string_list_param(params, kTaskInputs));
  // A set: duplicates collapse, and its byte order is the order of the answer.
  const std::set<std::string> paths(inputs.begin(), inputs.end());

  Json infos = Json::array();
  for (const auto& path : paths) {
    const auto parts = fp::split_file_path(path);
    const auto kind = fp::path_kind(path);
    // A folder gets an empty "ext" even when its name has a dot, so a folder "a.b" is answered
    // with ext "".
    infos.push_back({{"full", path},
                     {"rel_full", fp::get_relative_path_with_home_dir(path)},
                     {"dir", parts.parent},
                     {"stem", parts.stem},
                     {"ext", kind.is_dir ? std::string() : parts.ext},
                     {"is_dir", kind.is_dir},
                     {"is_file", kind.is_file},
                     {"is_exists", kind.exists}});
  }
  // The set returned here also holds the "/files" and "/dirs" markers read below, so "file_exts"
  // in the answer carries them as well.
  const auto exts = ff::get_all_extensions(paths, kLimitWalkFile);
  // The supported functions are chosen from that same set, markers included.
  Json functions = functions::file::methods::get_supported_file_functions(exts);
  // The markers come from the same count of the same paths: "/files" is two files or more,
  // "/dirs" two folders or more. Counting again would list a large folder a second time.
  const bool multiple_files = exts.count("/files") > 0, multiple_dirs = exts.count("/dirs") > 0;
  return CommandResult::with_content({{"paths", std::move(infos)},
                                      {"file_exts", Json(exts)},
                                      {"file_functions", std::move(functions)},
                                      {"is_multiple_files", multiple_files},
                                      {"is_multiple_dirs", multiple_dirs}});
}

CommandOutcome split_path(const Json& params) {
  QM_TRY_ASSIGN(path, get_string_val_from_params({"file_path", "path"}, params));
  const auto parts = fp::split_file_path(path);
  // The extension is lowered with Unicode rules, so an extension "JPG" is answered as "jpg",
  // unlike the unchanged "ext" of parse_for_task.
  return CommandResult::with_content(
      {{"dir", parts.parent}, {"stem", parts.stem}, {"ext", thelib::to_lower_unicode(parts.ext)}});
}

CommandOutcome read_path(const Json& params) {
  QM_TRY_ASSIGN(path, get_string_val_from_params({"file_path", "path"}, params));
  const bool list_names = is_true_param(params, "list_sub_names");
  const bool list_paths = is_true_param(params, "list_sub_paths");
  const auto kind = fp::path_kind(path);
  const auto parts = fp::split_file_path(path);
  Json out = {{"is_exists", kind.exists},
              {"is_file", kind.is_file},
              {"is_dir", kind.is_dir},
              {"parent_dir", parts.parent},
              {"file_name", parts.file_name},
              {"file_stem", parts.stem},
              {"file_ext", thelib::to_lower_unicode(parts.ext)}};
  // Listings are taken only for an existing folder; asked for on a file or a missing path, the
  // keys are simply left out, and both flags together add both keys.
  if (list_names && kind.is_dir) {
    // The pattern ".*" matches every entry; the third argument picks bare names (false) or full
    // paths (true), as "is_full_path" does in dir_list below.
    QM_TRY_ASSIGN(names, ff::dir_list(path, ".*", false, false, false));
    out["sub_names"] = names;
  }
  if (list_paths && kind.is_dir) {
    QM_TRY_ASSIGN(full, ff::dir_list(path, ".*", true, false, false));
    out["sub_paths"] = full;
  }
  return CommandResult::with_content(std::move(out));
}

CommandOutcome make_unused_file_path(const Json& params) {
  QM_TRY_ASSIGN(path, get_string_val_from_params({"input_file", "input_path"}, params));
  // A missing or unusable new extension keeps the path's own.
  auto ext = get_string_val_from_params({"ext", "extension", "to_format", "format"}, params);
  // Only a failure here fails the command; a bad or missing extension did not.
  QM_TRY_ASSIGN(unused, fp::get_unique_filepath(path, std::nullopt,
                                                ext ? std::optional<std::string>(*ext) : std::nullopt));
  return CommandResult::with_content(unused);
}

CommandOutcome locate_path(const Json& params) {
  QM_TRY_ASSIGN(inputs, utils::string_list_param(params, kLocateInputs));
  for (const auto& input : inputs) {
    // Each input may be home-relative and is made absolute first; a path that does not exist is
    // skipped, so the command succeeds even when nothing is revealed.
    const std::string path = fp::get_absolute_path_with_home_dir(input);
    if (fp::path_kind(path).exists) ff::reveal_path(path);
  }
  return CommandResult::with_content(nullptr);
}

CommandOutcome locate_app_data_dir(const Json&) {
  QM_TRY_ASSIGN(dir, app_data_text());
  // Reuses locate_path by building the parameters it expects, so the data folder is revealed only
  // when it exists.
  return locate_path({{"input_paths", {dir}}});
}

CommandOutcome join_path(const Json& params) {
  QM_TRY_ASSIGN(parts, utils::string_list_param(params, kJoinParts));
  // With no first part there is nothing to start from; a single part is answered as given.
  if (parts.empty()) return fail("`parts` must not be empty");
  std::string joined = parts[0];
  // Parts fold from left to right: ["a", "b", "c"] becomes join_path(join_path("a", "b"), "c").
  for (std::size_t i = 1; i < parts.size(); ++i) joined = fp::join_path(joined, parts[i]);
  LOG_DEBUG(kLog, "joined path: {}", thelib::json::debug_quote(joined));
  return CommandResult::with_content(joined);
}

CommandOutcome dir_list(const Json& params) {
  QM_TRY_ASSIGN(folder, get_string_val_from_params({"input_dir", "dir"}, params));
  // Without a "pattern" every entry matches; a pattern of any other type fails rather than being
  // ignored.
  std::string pattern = ".*";
  if (const Json* value = find_param(params, "pattern")) {
    if (!value->is_string()) return fail("regex `pattern` must be a string");
    pattern = value->get<std::string>();
  }
  // Unlike is_true_param above, bool_param_or_false returns a result, and its failure fails the
  // command.
  QM_TRY_ASSIGN(full_paths, utils::bool_param_or_false(params, "is_full_path"));
  QM_TRY_ASSIGN(skip_files, utils::bool_param_or_false(params, "ignore_file"));
  QM_TRY_ASSIGN(skip_dirs, utils::bool_param_or_false(params, "ignore_dir"));
  QM_TRY_ASSIGN(listed, ff::dir_list(folder, pattern, full_paths, skip_files, skip_dirs));
  return CommandResult::with_content(listed);
}

CommandOutcome new_temp_file_path(const Json& params) {
  // Each option is read from its first key and falls back to the second only when the first is
  // absent; an error from reading either key fails the command.
  QM_TRY_ASSIGN(ext_key, utils::optional_string_param(params, "ext"));
  std::optional<std::string> ext = ext_key;
  if (!ext) {
    QM_TRY_ASSIGN(extension_key, utils::optional_string_param(params, "extension"));
    ext = extension_key;
  }
  QM_TRY_ASSIGN(parent_key, utils::optional_string_param(params, "parent_dir"));
  std::optional<std::string> folder = parent_key;
  if (!folder) {
    QM_TRY_ASSIGN(dir_key, utils::optional_string_param(params, "dir"));
    folder = dir_key;
  }
  // An empty folder counts as none, and the file then goes under ".temp" inside the app data
  // folder.
  if (!folder || folder->empty()) {
    auto data = app_data_text();
    if (!data) return fail("Can't get dir for temp file: " + data.error());
    folder = fp::join_path(*data, ".temp");
  }
  // Without "ext" or "extension" the new path gets the extension "tmp".
  QM_TRY_ASSIGN(path, fp::new_temp_file_path(*folder, ext ? *ext : "tmp"));
  return CommandResult::with_content(path);
}

CommandOutcome delete_path(const Json& params) {
  QM_TRY_ASSIGN(paths, utils::string_list_param(params, kDeleteInputs));

  QM_TRY_ASSIGN(data_dir, app::resource::get_app_data_dir());
  std::error_code ec;
  // The data folder is compared in its weakly canonical form when that succeeds, and as given
  // otherwise; ec is cleared after so the removals below start from no error.
  const std::filesystem::path canonical = std::filesystem::weakly_canonical(data_dir, ec);
  const std::string own_data = (ec ? data_dir : canonical).native();
  ec.clear();
  // True when the text names the data folder exactly once trailing slashes are dropped: "D/" and
  // "D//" match "D", while "/" keeps its only slash.
  auto names_data_dir = [&](std::string_view path) {
    while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
    return path == data_dir.native() || path == own_data;
  };

  // The application's own files go at once; everything else goes to the Trash, where the user
  // can get it back. A path that only seems to be inside (through ".." or a link) is not.
  std::uint64_t handled = 0;
  // The Trash is handed the resolved form too: given "L/..", it would reduce the text itself.
  std::vector<std::string> to_trash;
  for (const auto& path : paths) {
    // Every path is resolved before the checks, so "D/a/../b" is judged and acted on as "D/b".
    const std::string located = fp::resolved_location(path);
    // The folder itself goes at once only when named as it is; reached by any other way
    // ("data/L/.."), it is far more likely a mistake, which the Trash can undo.
    const bool is_own_folder = located == own_data && !names_data_dir(path);
    // Outside the data folder, or the folder itself reached indirectly: left for the Trash loop
    // after all removals.
    if (!fp::is_same_or_inside(located, own_data) || is_own_folder) {
      to_trash.push_back(located);
      continue;
    }
    const auto kind = fp::path_kind(located);
    if (kind.is_dir) std::filesystem::remove_all(located, ec);  // removes a link itself, never its target
    else if (kind.is_file) std::filesystem::remove(located, ec);
    // The first removal error stops the command; earlier removals stay done, and nothing has been
    // trashed yet because trashing only starts after this loop.
    if (ec) return fail(thelib::sys_error_text(ec));
    // A path that is neither a file nor a folder, for instance already gone, still counts as
    // handled.
    ++handled;
  }
  for (const std::string& path : to_trash) {
    // A failed move stops the remaining moves; the answer counts removals and moves together.
    QM_TRY(thelib::platform::move_to_trash(path));
    ++handled;
  }
  return CommandResult::with_content(handled);
}

}  // namespace commands::path_cmd
