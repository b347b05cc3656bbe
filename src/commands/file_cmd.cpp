#include "commands/file_cmd.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <vector>

#include <fmt/format.h>
#include <re2/re2.h>

#include "thelib/log.h"
#include "thelib/text/base64.h"
#include "thelib/errors.h"
#include "thelib/files/file_attribute.h"
#include "thelib/files/file_binary.h"
#include "thelib/files/file_count.h"
#include "thelib/files/file_io.h"
#include "thelib/files/file_path.h"
#include "thelib/files/hash.h"
#include "thelib/text/json.h"
#include "thelib/text/strings.h"

namespace commands::file_cmd {
namespace {

using thelib::fail;
using thelib::Status;
using utils::find_param;
using utils::get_string_val_from_params;
using utils::is_non_negative_integer;
namespace file_path = thelib::file_path;

constexpr const char* kLog = "project::commands::file_cmd";
constexpr std::uint64_t kDefaultChunkSize = 1048576;

Result<std::string> input_path(const Json& params) { return get_string_val_from_params({"input_file", "input_path"}, params); }
Result<std::string> output_path(const Json& params) { return get_string_val_from_params({"output_file", "output_path"}, params); }

// Text items stay, every other item and every empty text is dropped.
std::vector<std::string> texts_of(const Json& items) {
  std::vector<std::string> out;
  for (const auto& item : items)
    if (item.is_string() && !item.get_ref<const std::string&>().empty()) out.push_back(item.get<std::string>());
  return out;
}

Status ensure_parent_dir(const std::string& path) {
  const std::string parent = file_path::split_file_path(path).parent;
  struct stat st{};
  if (parent.empty() || ::stat(parent.c_str(), &st) == 0) return {};
  return file_path::make_parent_dirs(path);
}

Result<std::string> text_format(const Json& params) {
  QM_TRY_ASSIGN(format, utils::optional_string_param(params, "format"));
  return format.value_or("text");
}

thelib::Error invalid_format(const std::string& format) {
  return fail("Invalid format: '" + format + "'. Must be 'text', 'base64' or 'bytes'");
}

CommandResult with_output(const std::string& path, Json content) {
  CommandResult result = CommandResult::with_content(std::move(content));
  result.add_output_path(path);
  return result;
}

// --- files.clear ---

struct IncludePatterns {
  std::vector<std::unique_ptr<RE2>> names;
  std::vector<std::unique_ptr<RE2>> paths;

  bool matches(std::string_view name, std::string_view path) const {
    for (const auto& re : names)
      if (RE2::PartialMatch(re2::StringPiece(name.data(), name.size()), *re)) return true;
    for (const auto& re : paths)
      if (RE2::PartialMatch(re2::StringPiece(path.data(), path.size()), *re)) return true;
    return false;
  }
};

Status compile_patterns(const Json& includes, const char* key, const char* prefix, std::vector<std::unique_ptr<RE2>>& out) {
  const Json* list = includes.is_object() ? find_param(includes, key) : nullptr;
  if (!list || !list->is_array()) return {};
  for (const auto& item : *list) {
    if (!item.is_string() || item.get_ref<const std::string&>().empty())
      return fail(prefix + thelib::json::debug(item));
    RE2::Options options;
    options.set_log_errors(false);
    auto re = std::make_unique<RE2>(item.get_ref<const std::string&>(), options);
    if (!re->ok()) return fail(fmt::format("{}{},error:{}", prefix, thelib::json::debug(item), thelib::json::debug_quote(re->error())));
    out.push_back(std::move(re));
  }
  return {};
}

// Deletes the matching files at and below one path and answers how many went. Folders are never
// deleted. A folder reached through a link found inside the walk is not entered: the links of a
// tree may lead anywhere, and only what the user selected may be cleared.
Result<std::uint64_t> clear_path(const std::string& path, const IncludePatterns& patterns, bool follow_folder_links) {
  struct stat st{};
  if (::stat(path.c_str(), &st) != 0) return std::uint64_t{0};
  if (S_ISREG(st.st_mode)) {
    const std::string name = file_path::split_file_path(path).file_name;
    if (!thelib::is_valid_utf8(name) || !patterns.matches(name, path)) return std::uint64_t{0};
    if (::unlink(path.c_str()) != 0) return fail(thelib::last_sys_error_text());
    return std::uint64_t{1};
  }
  if (!S_ISDIR(st.st_mode)) return std::uint64_t{0};
  if (!follow_folder_links) {
    struct stat lst{};
    if (::lstat(path.c_str(), &lst) == 0 && S_ISLNK(lst.st_mode)) return std::uint64_t{0};
  }

  std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(path.c_str()), ::closedir);
  if (!dir) {
    LOG_ERROR(kLog, "Error reading directory:{},error:{}", thelib::json::debug_quote(path), thelib::last_sys_error_text());
    return std::uint64_t{0};
  }
  std::uint64_t count = 0;
  for (;;) {
    errno = 0;
    const dirent* entry = ::readdir(dir.get());
    if (!entry) {
      if (errno != 0) LOG_ERROR(kLog, "Error reading entry:{}", thelib::last_sys_error_text());
      break;
    }
    if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0) continue;
    std::string child = file_path::join_path(path, entry->d_name);
    if (!thelib::is_valid_utf8(child)) continue;
    QM_TRY_ASSIGN(n, clear_path(child, patterns, false));
    count += n;
  }
  return count;
}

}  // namespace

CommandOutcome rename_file(const Json& params) {
  QM_TRY_ASSIGN(input, input_path(params));
  QM_TRY_ASSIGN(output, output_path(params));
  QM_TRY(ensure_parent_dir(output));
  // A rename across file systems fails; the data then travels as a copy.
  if (::rename(input.c_str(), output.c_str()) != 0) {
    QM_TRY(thelib::copy_file(input, output));
    if (::unlink(input.c_str()) != 0) return fail(thelib::last_sys_error_text());
  }
  return with_output(output, true);
}

CommandOutcome copy_file(const Json& params) {
  QM_TRY_ASSIGN(input, input_path(params));
  QM_TRY_ASSIGN(output, output_path(params));
  QM_TRY(ensure_parent_dir(output));
  QM_TRY(thelib::copy_file(input, output));
  return with_output(output, true);
}

CommandOutcome clear_files(const Json& params) {
  Json items = Json::array();
  if (const Json* v = find_param(params, "input_paths")) {
    if (!v->is_array()) return fail("input_paths must be an array");
    items = *v;
  }
  if (items.empty()) {
    if (const Json* v = find_param(params, "paths")) {
      if (!v->is_array()) return fail("paths must be an array");
      items = *v;
    }
  }
  if (items.empty()) {
    if (const Json* v = find_param(params, "input_dir")) items = Json::array({*v});
    else if (const Json* f = find_param(params, "input_file")) items = Json::array({*f});
    else return fail("Missing parameter `input_paths`");
  }
  const std::vector<std::string> paths = texts_of(items);

  const Json* includes = find_param(params, "includes");
  const Json& include_value = includes ? *includes : Json();
  IncludePatterns patterns;
  QM_TRY(compile_patterns(include_value, "name_patterns", "Invalid include name patterns:", patterns.names));
  QM_TRY(compile_patterns(include_value, "path_patterns", "Invalid include path patterns:", patterns.paths));

  std::uint64_t count = 0;
  for (const auto& path : paths) {
    QM_TRY_ASSIGN(n, clear_path(path, patterns, true));
    count += n;
  }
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
  QM_TRY_ASSIGN(info, thelib::file_attribute::get_metadata(input));
  return CommandResult::with_content(std::move(info));
}

CommandOutcome split_file_in_bytes(const Json& params) {
  QM_TRY_ASSIGN(input, input_path(params));
  std::uint64_t chunk_size = kDefaultChunkSize;
  if (const Json* v = find_param(params, "chunk_size")) {
    if (!is_non_negative_integer(*v)) return fail("chunk_size must be an integer");
    chunk_size = v->get<std::uint64_t>();
  }
  QM_TRY_ASSIGN(output_dir, get_string_val_from_params({"output_dir"}, params));
  QM_TRY_ASSIGN(parts, thelib::file_binary::split_in_bytes(input, chunk_size, output_dir));
  CommandResult result;
  result.output_paths = std::move(parts);
  return result;
}

CommandOutcome join_files_in_bytes(const Json& params) {
  constexpr std::string_view kFirst = ".001";
  QM_TRY_ASSIGN(input, input_path(params));
  if (!std::string_view(input).ends_with(kFirst)) return fail("Not found .001 file");
  // One ".001" comes off: the parts of "x.001" are "x.001.001" ..., and they join back to "x.001".
  const auto parts_of_input = file_path::split_file_path(input);
  const std::string base = parts_of_input.file_name.substr(0, parts_of_input.file_name.size() - kFirst.size());

  std::string output = input.substr(0, input.size() - kFirst.size());
  if (const Json* v = find_param(params, "output_file")) {
    if (!v->is_string()) return fail("Invalid parameter `output_file`");
    if (!v->get_ref<const std::string&>().empty()) output = v->get<std::string>();
  }

  std::vector<std::string> parts;
  for (std::uint64_t n = 1;; ++n) {
    std::string part = file_path::join_path(parts_of_input.parent, base + "." + thelib::file_binary::part_number(n));
    struct stat st{};
    if (::stat(part.c_str(), &st) != 0) break;
    parts.push_back(std::move(part));
  }
  QM_TRY_ASSIGN(joined, thelib::file_binary::join_in_bytes(parts, output));
  CommandResult result;
  result.add_output_path(joined);
  return result;
}

CommandOutcome count_files(const Json& params) {
  const Json* items = find_param(params, "input_paths");
  if (!items) return fail("`input_paths` is required");
  if (!items->is_array()) return fail("`input_paths` must be an array");
  QM_TRY_ASSIGN(counts, thelib::file_count::count_in_paths(texts_of(*items)));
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

CommandOutcome write_file(const Json& params) {
  QM_TRY_ASSIGN(output, output_path(params));
  QM_TRY_ASSIGN(format, text_format(params));
  const Json* content = find_param(params, "content");
  if (!content) return fail("content is required");
  QM_TRY(file_path::make_parent_dirs(output));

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
  QM_TRY(thelib::write_file_bytes(output, bytes));
  return with_output(output, true);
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
