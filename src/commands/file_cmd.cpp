#include "commands/file_cmd.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include <fmt/format.h>

#include "commands/command_router.h"
#include "commands/image_cmd.h"
#include "commands/zip_cmd.h"
#include "functions/tool/read.h"
#include "thelib/errors.h"
#include "thelib/files/exiftool.h"
#include "thelib/files/file_attribute.h"
#include "thelib/files/file_binary.h"
#include "thelib/files/file_claim.h"
#include "thelib/files/file_clear.h"
#include "thelib/files/file_count.h"
#include "thelib/files/file_io.h"
#include "thelib/files/file_path.h"
#include "thelib/files/hash.h"
#include "thelib/log.h"
#include "thelib/text/base64.h"
#include "thelib/text/json.h"
#include "thelib/text/regex.h"

namespace commands::file_cmd {
namespace {

using thelib::fail;
using thelib::Status;
using utils::find_param;
using utils::get_string_val_from_params;
using utils::is_non_negative_integer;
namespace file_path = thelib::file_path;

constexpr std::uint64_t kDefaultChunkSize = 1048576;

Result<std::string> input_path(const Json& params) { return get_string_val_from_params({"input_file", "input_path"}, params); }
Result<std::string> output_path(const Json& params) { return get_string_val_from_params({"output_file", "output_path"}, params); }

Result<std::string> text_format(const Json& params) {
  QM_TRY_ASSIGN(format, utils::optional_string_param(params, "format"));
  return format.value_or("text");
}

thelib::Error invalid_format(const std::string& format) {
  return fail("Invalid format: '" + format + "'. Must be 'text', 'base64' or 'bytes'");
}

// A present list under `key` of the include object: each item a non-empty text compiling as a
// pattern, else the whole call fails with `prefix` and the item.
Status compile_patterns(const Json& includes, const char* key, const char* prefix, std::vector<std::unique_ptr<RE2>>& out) {
  const Json* list = includes.is_object() ? find_param(includes, key) : nullptr;
  if (!list || !list->is_array()) return {};
  for (const auto& item : *list) {
    if (!item.is_string() || item.get_ref<const std::string&>().empty())
      return fail(prefix + thelib::json::debug(item));
    auto re = thelib::regex::compile(item.get_ref<const std::string&>());
    if (!re) return fail(fmt::format("{}{},error:{}", prefix, thelib::json::debug(item), thelib::json::debug_quote(re.error())));
    out.push_back(std::move(*re));
  }
  return {};
}

// The metadata reader asks for the program only when it wants a report; a missing tool leaves the
// report out, and the record says why.
Result<std::string> find_exiftool() {
  auto bin = functions::tool::read::get_available_bin_path(thelib::exiftool::kToolId);
  if (!bin) LOG_ERROR("project::thelib::exiftool", "{}", bin.error());
  return bin;
}

constexpr utils::StringListRule kClearInputs{.keys = {"input_paths", "paths"},
                                             .missing = {},
                                             .not_array = "{} must be an array",
                                             .empty_falls_through = true};
constexpr utils::StringListRule kCountInputs{.keys = {"input_paths"},
                                             .missing = "`input_paths` is required",
                                             .not_array = "`{}` must be an array"};

// The commands that write a new output: a file where "output_file" says, the pieces of a split
// into the folder "output_dir" names, an unpacked archive as the folder "output_dir" names.
enum class OutputKind { file, pieces, folder };
struct OutputWriter {
  std::string_view command;
  OutputKind kind;
  command_router::FileWriter file = nullptr;      // a file's
  command_router::FolderWriter folder = nullptr;  // the pieces' or the folder's
};
const OutputWriter kOutputWriters[] = {
    {"file.write", OutputKind::file, write_file},
    {"file.copy", OutputKind::file, copy_file},
    {"file.binary.join", OutputKind::file, join_files_in_bytes},
    {"file.binary.split", OutputKind::pieces, nullptr, split_file_in_bytes},
    {"file.svg_to_png", OutputKind::file, image_cmd::file_svg_to_png},
    {"file.image_to_svg", OutputKind::file, image_cmd::file_image_to_svg},
    {"file.image.png_optimize", OutputKind::file, image_cmd::png_optimize},
    {"file.image.remove_background", OutputKind::file, image_cmd::remove_background},
    {"zip.unzip_file", OutputKind::folder, nullptr, zip_cmd::unzip_file},
};

bool is_ok(const CommandOutcome& outcome) { return outcome && outcome->status == "ok"; }

// The path as the folders it names would resolve once the missing ones are made: ".." after a
// folder that does not exist yet is taken back here, as it would be then, so that the nearest
// existing folder is the one the output ends in, not one on another file system.
std::string resolved_target(const std::string& path) {
  const std::filesystem::path given(path);
  if (std::find(given.begin(), given.end(), "..") == given.end()) return path;
  std::error_code ec;
  const std::filesystem::path resolved = std::filesystem::weakly_canonical(given, ec);
  return ec ? path : resolved.string();
}

// The folder `dir`, or the nearest one above it that exists. An output is written there first and
// the folders missing on the way are made only once it is whole, so that a run in which every
// file fails leaves no empty folder behind. Folders made below it later lie on its file system:
// the claim stays a rename or a link.
std::string existing_folder(std::string dir) {
  while (!dir.empty() && !file_path::path_kind(dir).is_dir) dir = file_path::split_file_path(dir).parent;
  return dir.empty() ? "." : dir;
}

thelib::Error cannot_make_folder(const std::string& dir, const std::string& why) {
  return fail("Cannot create the folder " + dir + ": " + why);
}

// The answer of a writer whose output `written` now has the name `claimed`.
CommandOutcome named(CommandOutcome outcome, const std::string& written, const std::string& claimed) {
  if (outcome->content.is_string() && outcome->content.get_ref<const std::string&>() == written) outcome->content = claimed;
  outcome->output_paths = {claimed};
  return outcome;
}

// Hands the writer a draft beside the target, which takes a free name only once the writer
// answered success: whatever stops it earlier leaves nothing in the folder.
CommandOutcome write_file_output(const command_router::FileWriter writer, Json inner, const std::string& target) {
  const file_path::PathParts parts = file_path::split_file_path(target);
  QM_TRY_ASSIGN(draft, thelib::DraftFile::create(existing_folder(parts.parent)));
  inner["output_file"] = target;
  CommandOutcome outcome = writer(inner, thelib::Output(draft));
  if (!is_ok(outcome)) return outcome;
  if (!draft.written_as()) return fail("The command answered success without writing its output: " + target);
  // A writer whose format fixes the extension (a PNG for any picture) names the output with it.
  const std::string& written = *draft.written_as();
  std::string wanted = target;
  const file_path::PathParts meant = file_path::split_file_path(written);
  if (written != target && meant.parent == parts.parent && meant.stem == parts.stem) {
    const std::string_view ext = file_path::name_extension(meant.file_name);
    wanted = file_path::join_path(parts.parent, parts.stem + (ext.data() ? "." + std::string(ext) : ""));
  }
  if (auto made = file_path::make_parent_dirs(target); !made) return cannot_make_folder(parts.parent, made.error());
  QM_TRY_ASSIGN(claimed, thelib::file_claim::claim_unused_name(draft, wanted));
  return named(std::move(outcome), written, claimed);
}

// Runs the split with its pieces in a draft folder; answers them moved into `dir` under a free base.
CommandOutcome write_pieces_output(const command_router::FolderWriter writer, const Json& inner, const std::string& dir) {
  QM_TRY_ASSIGN(folder, thelib::DraftFolder::create(existing_folder(dir), "pieces"));
  CommandOutcome outcome = writer(inner, folder.path());
  // A split that made no piece (an empty file) makes no folder either.
  if (!is_ok(outcome) || outcome->output_paths.empty()) return outcome;
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  if (ec) return cannot_make_folder(dir, thelib::sys_error_text(ec));
  QM_TRY_ASSIGN(moved, thelib::file_claim::move_pieces_to_unused_names(outcome->output_paths, dir));
  outcome->output_paths = std::move(moved);
  return outcome;
}

// Hands the writer a draft folder beside the wanted one, which takes a free name only once the
// writer answered success: a stopped or failed unpack leaves no folder.
CommandOutcome write_folder_output(const command_router::FolderWriter writer, const Json& inner, const std::string& wanted) {
  const std::string parent = file_path::split_file_path(wanted).parent;
  QM_TRY_ASSIGN(folder, thelib::DraftFolder::create(existing_folder(parent), "folder"));
  const std::string written = folder.path();
  CommandOutcome outcome = writer(inner, written);
  if (!is_ok(outcome)) return outcome;
  if (auto made = file_path::make_parent_dirs(wanted); !made) return cannot_make_folder(parent, made.error());
  QM_TRY_ASSIGN(claimed, thelib::file_claim::claim_unused_dir_name(folder, wanted));
  return named(std::move(outcome), written, claimed);
}

}  // namespace

CommandOutcome write_to_unused_path(const Json& params) {
  QM_TRY_ASSIGN(command, utils::get_required_string(params, "command"));
  const auto* writer = std::find_if(std::begin(kOutputWriters), std::end(kOutputWriters),
                                    [&](const OutputWriter& w) { return w.command == command; });
  if (writer == std::end(kOutputWriters)) return fail("Not a command that writes an output: " + command);
  const Json* inner = find_param(params, "params");
  if (!inner || !inner->is_object()) return fail("`params` must be an object");
  Json given = *inner;
  if (writer->kind != OutputKind::file) {
    QM_TRY_ASSIGN(dir, get_string_val_from_params({"output_dir"}, given));
    const std::string target = resolved_target(dir);
    given["output_dir"] = target;
    if (writer->kind == OutputKind::pieces) return write_pieces_output(writer->folder, given, target);
    return write_folder_output(writer->folder, given, target);
  }
  QM_TRY_ASSIGN(target, output_path(given));
  given.erase("output_path");
  return write_file_output(writer->file, std::move(given), resolved_target(target));
}

CommandOutcome move_to_unused_path(const Json& params) {
  QM_TRY_ASSIGN(input, input_path(params));
  QM_TRY_ASSIGN(output, output_path(params));
  QM_TRY(file_path::ensure_parent_dir(output));
  QM_TRY_ASSIGN(moved, thelib::file_claim::move_to_unused_name(input, output));
  return CommandResult::file_written(moved);
}

CommandOutcome make_unused_dir(const Json& params) {
  QM_TRY_ASSIGN(dir, get_string_val_from_params({"dir", "path"}, params));
  QM_TRY(file_path::ensure_parent_dir(dir));
  QM_TRY_ASSIGN(made, thelib::file_claim::make_unused_dir(dir));
  return CommandResult::file_written(made);
}

namespace {

// Draft folders that a worker fills over several calls (a folder copied file by file), by their
// path, with the folder each stands for. The draft stays locked while it is here; a draft never
// claimed or dropped goes when the program ends, however it ends.
struct FilledFolder {
  thelib::DraftFolder draft;
  std::string wanted;
};
struct FilledFolders {
  std::mutex mutex;
  std::map<std::string, FilledFolder, std::less<>> by_path;
};
FilledFolders& filled_folders() {
  static FilledFolders folders;
  return folders;
}

// The draft named by "draft", taken out of the list: only drafts made by "dir.new_draft" answer.
Result<FilledFolder> take_filled_folder(const Json& params) {
  QM_TRY_ASSIGN(path, get_string_val_from_params({"draft"}, params));
  FilledFolders& folders = filled_folders();
  std::lock_guard lock(folders.mutex);
  auto found = folders.by_path.find(path);
  if (found == folders.by_path.end()) return fail("Not a draft folder: " + path);
  FilledFolder taken = std::move(found->second);
  folders.by_path.erase(found);
  return taken;
}

}  // namespace

CommandOutcome new_draft_dir(const Json& params) {
  QM_TRY_ASSIGN(dir, get_string_val_from_params({"dir"}, params));
  const std::string wanted = resolved_target(dir);
  QM_TRY_ASSIGN(draft, thelib::DraftFolder::create(existing_folder(file_path::split_file_path(wanted).parent), "folder"));
  std::string path = draft.path();
  FilledFolders& folders = filled_folders();
  std::lock_guard lock(folders.mutex);
  folders.by_path.emplace(path, FilledFolder{std::move(draft), wanted});
  return CommandResult::with_content(std::move(path));
}

CommandOutcome claim_draft_dir(const Json& params) {
  QM_TRY_ASSIGN(filled, take_filled_folder(params));
  const std::string parent = file_path::split_file_path(filled.wanted).parent;
  if (auto made = file_path::make_parent_dirs(filled.wanted); !made) return cannot_make_folder(parent, made.error());
  QM_TRY_ASSIGN(claimed, thelib::file_claim::claim_unused_dir_name(filled.draft, filled.wanted));
  return CommandResult::file_written(claimed);
}

CommandOutcome drop_draft_dir(const Json& params) {
  QM_TRY(take_filled_folder(params));
  return CommandResult::with_content(nullptr);
}

CommandOutcome rename_file(const Json& params) {
  QM_TRY_ASSIGN(input, input_path(params));
  QM_TRY_ASSIGN(output, output_path(params));
  QM_TRY(file_path::ensure_parent_dir(output));
  QM_TRY(thelib::move_file(input, output));
  return CommandResult::with_output(output, true);
}

CommandOutcome copy_file(const Json& params, const thelib::Output& out) {
  QM_TRY_ASSIGN(input, input_path(params));
  QM_TRY_ASSIGN(output, output_path(params));
  if (!out.into_draft()) QM_TRY(file_path::ensure_parent_dir(output));
  QM_TRY(out.copy_from(input, output));
  return CommandResult::with_output(output, true);
}

CommandOutcome clear_files(const Json& params) {
  QM_TRY_ASSIGN(list, utils::find_list_param(params, kClearInputs));
  Json single;
  if (!list) {
    if (const Json* v = find_param(params, "input_dir")) single = Json::array({*v});
    else if (const Json* f = find_param(params, "input_file")) single = Json::array({*f});
    else return fail("Missing parameter `input_paths`");
    list = &single;
  }
  QM_TRY_ASSIGN(paths, utils::texts_of_list(*list, kClearInputs));

  const Json* includes = find_param(params, "includes");
  const Json& include_value = includes ? *includes : Json();
  thelib::file_clear::Patterns patterns;
  QM_TRY(compile_patterns(include_value, "name_patterns", "Invalid include name patterns:", patterns.names));
  QM_TRY(compile_patterns(include_value, "path_patterns", "Invalid include path patterns:", patterns.paths));

  QM_TRY_ASSIGN(count, thelib::file_clear::clear_paths(paths, patterns));
  CommandResult result = CommandResult::with_content(count);
  result.message = std::to_string(count);
  return result;
}

CommandOutcome get_basic_info(const Json& params) {
  QM_TRY_ASSIGN(input, input_path(params));
  QM_TRY_ASSIGN(info, thelib::file_attribute::get_basic(input));
  return CommandResult::with_content(std::move(info));
}

CommandOutcome get_metadata_info(const Json& params) {
  QM_TRY_ASSIGN(input, input_path(params));
  QM_TRY_ASSIGN(info, thelib::file_attribute::get_metadata(input, find_exiftool));
  return CommandResult::with_content(std::move(info));
}

CommandOutcome split_file_in_bytes(const Json& params, const std::string& into) {
  QM_TRY_ASSIGN(input, input_path(params));
  std::uint64_t chunk_size = kDefaultChunkSize;
  if (const Json* v = find_param(params, "chunk_size")) {
    if (!is_non_negative_integer(*v)) return fail("chunk_size must be an integer");
    chunk_size = v->get<std::uint64_t>();
  }
  QM_TRY_ASSIGN(output_dir, get_string_val_from_params({"output_dir"}, params));
  QM_TRY_ASSIGN(parts, thelib::file_binary::split_in_bytes(input, chunk_size, into.empty() ? output_dir : into));
  CommandResult result;
  result.output_paths = std::move(parts);
  return result;
}

CommandOutcome join_files_in_bytes(const Json& params, const thelib::Output& out) {
  constexpr std::string_view kFirst = ".001";
  QM_TRY_ASSIGN(input, input_path(params));
  if (!std::string_view(input).ends_with(kFirst)) return fail("Not found .001 file");
  std::string output = input.substr(0, input.size() - kFirst.size());
  if (const Json* v = find_param(params, "output_file")) {
    if (!v->is_string()) return fail("Invalid parameter `output_file`");
    if (!v->get_ref<const std::string&>().empty()) output = v->get<std::string>();
  }
  const std::vector<std::string> parts = thelib::file_binary::numbered_parts(input);
  QM_TRY_ASSIGN(joined, thelib::file_binary::join_in_bytes(parts, output, out));
  return CommandResult::with_output(joined, nullptr);
}

CommandOutcome count_files(const Json& params) {
  QM_TRY_ASSIGN(paths, utils::string_list_param(params, kCountInputs));
  QM_TRY_ASSIGN(counts, thelib::file_count::count_in_paths(paths));
  return CommandResult::with_content(std::move(counts));
}

CommandOutcome get_file_name(const Json& params) {
  QM_TRY_ASSIGN(input, input_path(params));
  std::string name = file_path::split_file_path(input).file_name;
  if (name.empty()) return fail("Invalid file name");
  return CommandResult::with_content(std::move(name));
}

CommandOutcome get_file_extension(const Json& params) {
  QM_TRY_ASSIGN(input, input_path(params));
  return CommandResult::with_content(file_path::split_file_path(input).ext);
}

CommandOutcome read_file(const Json& params) {
  QM_TRY_ASSIGN(input, input_path(params));
  struct stat st{};
  if (::stat(input.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return fail("File not found: '" + input + "'");
  QM_TRY_ASSIGN(format, text_format(params));
  if (format == "text") {
    QM_TRY_ASSIGN(text, thelib::read_file_text(input));
    return CommandResult::with_content(std::move(text));
  }
  if (format != "base64" && format != "bytes") return invalid_format(format);
  QM_TRY_ASSIGN(bytes, thelib::read_file_bytes(input));
  if (format == "base64") return CommandResult::with_content(thelib::base64::encode(bytes));
  Json values = Json::array();
  for (unsigned char b : bytes) values.push_back(b);
  return CommandResult::with_content(std::move(values));
}

CommandOutcome write_file(const Json& params, const thelib::Output& out) {
  QM_TRY_ASSIGN(output, output_path(params));
  QM_TRY_ASSIGN(format, text_format(params));
  const Json* content = find_param(params, "content");
  if (!content) return fail("content is required");
  QM_TRY(out.make_parent_dirs(output));

  std::string bytes;
  if (format == "text" || format == "base64") {
    if (!content->is_string()) return fail("content must be a string");
    if (format == "text") {
      bytes = content->get<std::string>();
    } else {
      QM_TRY_ASSIGN(decoded, thelib::base64::decode_strict(content->get_ref<const std::string&>()));
      bytes = std::move(decoded);
    }
  } else if (format == "bytes") {
    if (!content->is_array()) return fail("content must be an array");
    bytes.reserve(content->size());
    for (const auto& item : *content)
      bytes.push_back(is_non_negative_integer(item) ? static_cast<char>(item.get<std::uint64_t>() & 0xFF) : '\0');
  } else {
    return invalid_format(format);
  }
  QM_TRY(out.write_in_place(output, bytes));
  return CommandResult::with_output(output, true);
}

CommandOutcome hash_file(const Json& params) {
  using thelib::hash::Digest;
  QM_TRY_ASSIGN(input, input_path(params));
  QM_TRY_ASSIGN(hash_type, utils::optional_string_param(params, "hash_type"));
  const std::string type = hash_type.value_or("md5");
  Digest digest;
  if (type == "md5") digest = Digest::Md5;
  else if (type == "sha1") digest = Digest::Sha1;
  else if (type == "sha256") digest = Digest::Sha256;
  else if (type == "sha512") digest = Digest::Sha512;
  else return fail("Invalid hash type: '" + type + "'");
  QM_TRY_ASSIGN(hex, thelib::hash::digest_file(digest, input));
  return CommandResult::with_content(std::move(hex));
}

}  // namespace commands::file_cmd
