#pragma once
// Parameter helpers shared by the command families.
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "commands/command_result.h"
#include "thelib/result.h"

namespace commands {

using Json = nlohmann::json;
using thelib::Result;
using CommandOutcome = Result<CommandResult>;

struct FileConversionParams {
  std::string input_file;
  bool is_bulk = false;
  std::string output_file;
  std::string output_dir;
  std::string src_ext;
  std::string target_ext;
  std::string actual_output_file;

  std::string debug() const;
};

namespace utils {

// The text under the first of the keys whose value is not null; that key decides.
Result<std::string> get_string_val_from_params(std::initializer_list<const char*> keys, const Json& params);
Result<FileConversionParams> parse_file_conversion_params(const Json& params);

// A JSON integer that is not negative (written without sign, fraction or exponent).
bool is_non_negative_integer(const Json& value);
// A key counts as present whenever the object has it, null included.
const Json* find_param(const Json& params, const char* key);
// A present key must hold a text ("<key> must be a string"); an absent one gives nothing.
Result<std::optional<std::string>> optional_string_param(const Json& params, const char* key);
// A present key must hold true or false ("<key> must be a boolean"); an absent one is false.
Result<bool> bool_param_or_false(const Json& params, const char* key);
// Whether the key holds the JSON value true: the text "true", a number or null count as false.
bool is_true_param(const Json& params, const char* key);
// The present value (see find_param), or "`key` is required".
Result<const Json*> get_required(const Json& params, const char* key);
// A present text; "`key` is required", then "`key` must be a string".
Result<std::string> get_required_string(const Json& params, const char* key);
// A text naming one entry inside a folder. A missing key writes the error record
// "fn <fn>: `key` is required" under log_target before failing as get_required_string does;
// a text that could leave the folder (empty, ".", "..", absolute, or holding a separator or a
// NUL) fails with "Invalid parameter: key".
Result<std::string> get_folder_entry_param(const Json& params, const char* key, const char* fn,
                                           const char* log_target);

// How a list of texts treats its items.
enum class ListItems {
  NonEmptyTexts,  // texts other than "" stay, every other item is dropped
  TextsOrEmpty,   // every item stays, anything but a text as ""
  OnlyTexts,      // any item that is not a text fails with `not_text` and the item's debug form
};

// The rule of one list-of-texts parameter: the keys it may come under and the texts it fails with.
struct StringListRule {
  std::initializer_list<const char*> keys;
  // No key present; empty: the answer is an empty list instead.
  std::string_view missing;
  // A present key that holds no array; "{}" stands for the key.
  std::string_view not_array;
  ListItems items = ListItems::NonEmptyTexts;
  std::string_view not_text = {};
  // An empty array counts as absent: the next key decides.
  bool empty_falls_through = false;
};

// The texts of the list under the first present key of the rule (null counts as present).
Result<std::vector<std::string>> string_list_param(const Json& params, const StringListRule& rule);
// The two steps of string_list_param, for a command with a fallback of its own: the array the
// rule picks (null when none; `missing` is not applied), then its texts.
Result<const Json*> find_list_param(const Json& params, const StringListRule& rule);
Result<std::vector<std::string>> texts_of_list(const Json& list, const StringListRule& rule);

}  // namespace utils
}  // namespace commands
