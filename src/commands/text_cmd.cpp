/*
 * Implements the text commands over the library's text and RE2 helpers. Each command reads its
 * parameters, failing on a missing or mistyped one, then calls one library function and returns
 * its value as content. The two map replacements share replace_by_map and differ only in the
 * replacer passed in. The regex commands compile each pattern through compile, which turns a
 * compile error into a failure prefixed "pattern error: ".
 */
#include "commands/text_cmd.h"

#include <memory>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "thelib/text/regex.h"
#include "thelib/text/strings.h"
#include "thelib/text/text_ops.h"

namespace commands::text_cmd {
namespace {

using thelib::fail;

using utils::find_param;

// A missing or non-text value fails with the caller's own message.
Result<std::string> text_param(const Json& params, const char* key, const char* message) {
  const Json* v = find_param(params, key);
  if (!v || !v->is_string()) return fail(message);
  return v->get<std::string>();
}

Result<std::unique_ptr<RE2>> compile(const std::string& pattern) {
  auto re = thelib::regex::compile(pattern);
  if (!re) return fail("pattern error: " + re.error());
  return re;
}

using Replacer = std::string (*)(std::string_view, std::string_view, std::string_view);

CommandOutcome replace_by_map(const Json& params, Replacer replacer) {
  QM_TRY_ASSIGN(text, text_param(params, "text", "text must be a string"));
  const Json* map = find_param(params, "map");
  if (!map || !map->is_object()) return fail("map must be a object");
  // The object keeps its members in ascending byte order of the keys, the order they apply in.
  for (const auto& [key, value] : map->items()) {
    // A non-text value fails the command, and replacements already made are discarded.
    if (!value.is_string()) return fail("map value must be a string");
    // Each pair works on the previous result, so {"a":"b","b":"c"} turns "a" into "c".
    text = replacer(text, key, value.get_ref<const std::string&>());
  }
  return CommandResult::with_content(text);
}

}  // namespace

CommandOutcome replace_text(const Json& params) { return replace_by_map(params, thelib::text::replace_all); }

CommandOutcome replace_words(const Json& params) { return replace_by_map(params, thelib::text::replace_whole_words); }

CommandOutcome regex_extract(const Json& params) {
  QM_TRY_ASSIGN(text, utils::get_required_string(params, "text"));
  QM_TRY_ASSIGN(pattern, utils::get_required_string(params, "pattern"));
  const Json* captures = find_param(params, "captures");
  // An empty captures list passes these checks and yields an empty array once the pattern matches.
  if (!captures) return fail("`captures` is required");
  if (!captures->is_array()) return fail("`captures` must be a array");
  QM_TRY_ASSIGN(re, compile(pattern));

  // Slot 0 holds the whole match, so a pattern with two groups needs three slots and accepts
  // indices 0 to 2.
  const int groups = re->NumberOfCapturingGroups() + 1;
  std::vector<re2::StringPiece> match(static_cast<std::size_t>(groups));
  if (!thelib::text::search(*re, text, 0, match.data(), groups)) return fail("pattern not match");

  Json out = Json::array();
  for (const auto& item : *captures) {
    if (!utils::is_non_negative_integer(item)) return fail("capture index must be a number");
    std::uint64_t index = item.get<std::uint64_t>();
    // A group that took no part in the match has a null data pointer and is refused like an index
    // past the last group.
    if (index >= static_cast<std::uint64_t>(groups) || match[index].data() == nullptr)
      return fail("capture index out of range");
    // Each captured text goes through trim_unicode before it is returned.
    out.push_back(std::string(thelib::trim_unicode(std::string_view(match[index].data(), match[index].size()))));
  }
  return CommandResult::with_content(std::move(out));
}

CommandOutcome regex_find_all(const Json& params) {
  QM_TRY_ASSIGN(text, utils::get_required_string(params, "text"));
  QM_TRY_ASSIGN(pattern, utils::get_required_string(params, "pattern"));
  QM_TRY_ASSIGN(re, compile(pattern));
  return CommandResult::with_content(thelib::text::find_all(*re, text));
}

CommandOutcome regex_match(const Json& params) {
  QM_TRY_ASSIGN(text, text_param(params, "text", "Missing `text` parameter"));
  std::vector<std::string> patterns;
  if (const Json* list = find_param(params, "patterns"); list && list->is_array()) {
    // Non-text items become empty patterns rather than failing, and an empty pattern matches any
    // text.
    for (const auto& item : *list) patterns.push_back(item.is_string() ? item.get<std::string>() : std::string());
  }
  // The single pattern is consulted only when patterns is absent, not an array, or empty; an empty
  // text is refused there.
  if (patterns.empty()) {
    const Json* single = find_param(params, "pattern");
    if (!single || !single->is_string() || single->get_ref<const std::string&>().empty())
      return fail("Missing `patterns` or `pattern` parameter");
    patterns.push_back(single->get<std::string>());
  }
  // Compiled one at a time: a pattern after the first that matches is never looked at.
  for (const auto& pattern : patterns) {
    // A compile error fails the command only if no earlier pattern has matched.
    QM_TRY_ASSIGN(re, compile(pattern));
    // Searching from offset 0 with no capture slots asks only whether some part of the text
    // matches.
    if (thelib::text::search(*re, text, 0, nullptr, 0)) return CommandResult::with_content(true);
  }
  return CommandResult::with_content(false);
}

CommandOutcome split_text(const Json& params) {
  QM_TRY_ASSIGN(text, text_param(params, "text", "text must be a string"));
  QM_TRY_ASSIGN(separator, text_param(params, "separator", "separator must be a string"));
  return CommandResult::with_content(thelib::text::split(text, separator));
}

CommandOutcome datetime_split(const Json& params) {
  QM_TRY_ASSIGN(datetime, text_param(params, "datetime", "Missing `datetime` parameter"));
  // A datetime the library cannot split fails with the library's error.
  QM_TRY_ASSIGN(parts, thelib::text::split_datetime(datetime));
  return CommandResult::with_content({{"{year}", parts.year},
                                      {"{month}", parts.month},
                                      {"{day}", parts.day},
                                      {"{hour}", parts.hour},
                                      {"{minute}", parts.minute},
                                      {"{second}", parts.second},
                                      {"timezone", parts.timezone}});
}

}  // namespace commands::text_cmd
