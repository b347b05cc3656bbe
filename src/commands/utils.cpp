/*
 * Implements the parameter helpers shared by the commands. Each reader starts from find_param,
 * which returns null for a missing key or for params that is not an object; the required, optional
 * and boolean readers add type checks on top. string_list_param splits into find_list_param, which
 * picks the array, and texts_of_list, which filters the array's items by the rule.
 * parse_file_conversion_params fills in the input and output paths and their lowercased
 * extensions.
 */
#include "commands/utils.h"

#include <fmt/format.h>

#include "thelib/files/file_path.h"
#include "thelib/log.h"
#include "thelib/text/json.h"
#include "thelib/text/strings.h"

namespace commands {

std::string FileConversionParams::debug() const {
  using thelib::json::debug_quote;
  return fmt::format(
      "FileConversionParams {{input_file: {}, is_bulk: {}, output_file: {}, output_dir: {}, src_ext: {}, "
      "target_ext: {}, actual_output_file: {}}}",
      debug_quote(input_file), is_bulk, debug_quote(output_file), debug_quote(output_dir), debug_quote(src_ext),
      debug_quote(target_ext), debug_quote(actual_output_file));
}

namespace utils {
namespace {

std::string lower_extension(const std::string& path) {
  // Lowercasing makes "IMG.PNG" and "img.png" give the same extension text.
  return thelib::to_lower_unicode(thelib::file_path::split_file_path(path).ext);
}

}  // namespace

Result<std::string> get_string_val_from_params(std::initializer_list<const char*> keys, const Json& params) {
  for (const char* key : keys) {
    // A params that is not an object falls through to the missing-parameter failure.
    if (!params.is_object()) break;
    auto it = params.find(key);
    // A null value is skipped like a missing key, so {"tool_name": null, "name": "x"} yields "x".
    if (it == params.end() || it->is_null()) continue;
    if (!it->is_string()) return thelib::fail(std::string("Invalid parameter: ") + key);
    const auto& text = it->get_ref<const std::string&>();
    // An empty text fails at once, and later keys are not tried.
    if (text.empty()) return thelib::fail(std::string("Missing value for parameter: ") + key);
    return text;
  }
  // The message names only the first key, so keys must hold at least one entry.
  return thelib::fail(std::string("Missing parameter: ") + *keys.begin());
}

Result<FileConversionParams> parse_file_conversion_params(const Json& params) {
  FileConversionParams p;
  QM_TRY_ASSIGN(input, get_string_val_from_params({"input_file", "input_path"}, params));
  p.input_file = input;
  p.src_ext = lower_extension(p.input_file);
  QM_TRY_ASSIGN(output, get_string_val_from_params({"output_file", "output_path"}, params));
  p.output_file = output;
  p.target_ext = lower_extension(p.output_file);
  // The actual output file starts as the output file; is_bulk and output_dir keep their defaults.
  p.actual_output_file = p.output_file;
  LOG_DEBUG("project::commands::utils", "Parsed FileConversionParams: {}", p.debug());
  return p;
}

bool is_non_negative_integer(const Json& value) {
  // Only integer JSON types count: 3.0 is a float and is refused, and -1 is a number_integer that
  // fails the sign test.
  return value.is_number_unsigned() || (value.is_number_integer() && value.get<std::int64_t>() >= 0);
}

const Json* find_param(const Json& params, const char* key) {
  if (!params.is_object()) return nullptr;
  auto it = params.find(key);
  return it == params.end() ? nullptr : &*it;
}

Result<std::optional<std::string>> optional_string_param(const Json& params, const char* key) {
  const Json* value = find_param(params, key);
  if (!value) return std::optional<std::string>();
  if (!value->is_string()) return thelib::fail(std::string(key) + " must be a string");
  return std::optional<std::string>(value->get<std::string>());
}

Result<bool> bool_param_or_false(const Json& params, const char* key) {
  const Json* value = find_param(params, key);
  if (!value) return false;
  if (!value->is_boolean()) return thelib::fail(std::string(key) + " must be a boolean");
  return value->get<bool>();
}

bool is_true_param(const Json& params, const char* key) {
  const Json* value = find_param(params, key);
  return value && value->is_boolean() && value->get<bool>();
}

Result<const Json*> get_required(const Json& params, const char* key) {
  const Json* value = find_param(params, key);
  if (!value) return thelib::fail(fmt::format("`{}` is required", key));
  return value;
}

Result<std::string> get_required_string(const Json& params, const char* key) {
  QM_TRY_ASSIGN(value, get_required(params, key));
  if (!value->is_string()) return thelib::fail(fmt::format("`{}` must be a string", key));
  return value->get<std::string>();
}

Result<const Json*> find_list_param(const Json& params, const StringListRule& rule) {
  for (const char* key : rule.keys) {
    const Json* value = find_param(params, key);
    if (!value) continue;
    if (!value->is_array()) return thelib::fail(fmt::format(fmt::runtime(rule.not_array), key));
    // With empty_falls_through, a [] under the first key lets the next key decide. Otherwise the
    // first present array wins, even when empty.
    if (!(rule.empty_falls_through && value->empty())) return value;
  }
  // When no key holds an array that is used, the answer is null, not a failure.
  return static_cast<const Json*>(nullptr);
}

Result<std::vector<std::string>> texts_of_list(const Json& list, const StringListRule& rule) {
  std::vector<std::string> out;
  for (const auto& item : list) {
    if (item.is_string()) {
      const auto& text = item.get_ref<const std::string&>();
      // Under NonEmptyTexts, ["a", "", 3] gives ["a"]; under TextsOrEmpty it gives ["a", "", ""].
      if (!text.empty() || rule.items != ListItems::NonEmptyTexts) out.push_back(text);
    } else if (rule.items == ListItems::TextsOrEmpty) {
      out.emplace_back();
    } else if (rule.items == ListItems::OnlyTexts) {
      return thelib::fail(std::string(rule.not_text) + thelib::json::debug(item));
    }
  }
  return out;
}

Result<std::vector<std::string>> string_list_param(const Json& params, const StringListRule& rule) {
  QM_TRY_ASSIGN(list, find_list_param(params, rule));
  if (!list) {
    if (!rule.missing.empty()) return thelib::fail(std::string(rule.missing));
    return std::vector<std::string>();
  }
  return texts_of_list(*list, rule);
}

Result<std::string> get_folder_entry_param(const Json& params, const char* key, const char* fn,
                                           const char* log_target) {
  // The record is written before get_required_string fails; a present key of the wrong type is not
  // logged here.
  if (!find_param(params, key)) LOG_ERROR(log_target, "fn {}: `{}` is required", fn, key);
  QM_TRY_ASSIGN(text, get_required_string(params, key));
  // The string_view of length 3 keeps the NUL in the set, so "a/b" and ".." fail while "a.b"
  // passes.
  if (text.empty() || text == "." || text == ".." || text.find_first_of(std::string_view("/\\\0", 3)) != std::string::npos)
    return thelib::fail(std::string("Invalid parameter: ") + key);
  return text;
}

}  // namespace utils
}  // namespace commands
