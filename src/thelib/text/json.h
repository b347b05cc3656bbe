#pragma once
#include <filesystem>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "thelib/result.h"

namespace thelib::json {

using Json = nlohmann::json;

// Compact JSON text; invalid UTF-8 in texts becomes U+FFFD instead of throwing.
std::string to_text(const Json& value);
// Two-space indent, non-ASCII kept as UTF-8, no final line break.
std::string to_pretty_text(const Json& value);

// Exactly one JSON value, white space around it allowed; the error is the parser's message.
// Values nested more than 512 levels deep are refused.
Result<Json> parse(std::string_view text);

// Objects merge key by key at every depth; anything else replaces the target.
void merge_json_value(Json& target, const Json& source);

// The notation log records use for a parsed value: Null, Bool(true), Number(1),
// String("a"), Array [..], Object {"k": ..}.
std::string debug(const Json& value);

// A text between double quotes with quotes, backslashes and control characters escaped.
std::string debug_quote(std::string_view text);
// A list of texts in that notation: ["a", "b c"].
std::string debug_quote_list(const std::vector<std::string>& texts);
// A set of texts in that notation: {"a", "b c"}.
std::string debug_quote_set(const std::set<std::string>& texts);

}  // namespace thelib::json
