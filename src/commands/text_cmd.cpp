#include "commands/text_cmd.h"

#include <memory>
#include <string_view>
#include <vector>

#include <fmt/format.h>
#include <re2/re2.h>

#include "thelib/text/strings.h"

namespace commands::text_cmd {
namespace {

using thelib::fail;

using utils::find_param;

Result<std::string> text_param(const Json& params, const char* key, const char* message) {
  const Json* v = find_param(params, key);
  if (!v || !v->is_string()) return fail(message);
  return v->get<std::string>();
}

// The regex commands tell an absent key from one of the wrong type.
Result<std::string> required_text(const Json& params, const char* key) {
  const Json* v = find_param(params, key);
  if (!v) return fail(fmt::format("`{}` is required", key));
  if (!v->is_string()) return fail(fmt::format("`{}` must be a string", key));
  return v->get<std::string>();
}

Result<std::unique_ptr<RE2>> compile(const std::string& pattern) {
  RE2::Options options;
  options.set_log_errors(false);
  auto re = std::make_unique<RE2>(pattern, options);
  if (!re->ok()) return fail("pattern error: " + re->error());
  return re;
}

bool search(const RE2& re, std::string_view text, std::size_t from, re2::StringPiece* groups, int count) {
  return re.Match(re2::StringPiece(text.data(), text.size()), from, text.size(), RE2::UNANCHORED, groups, count);
}

// Successive non-overlapping matches, left to right. An empty match right where the previous
// match ended is passed over by moving one code point on, so the loop always advances and never
// splits a UTF-8 sequence.
template <class Visit>
void for_each_match(const RE2& re, std::string_view text, Visit visit) {
  std::size_t from = 0;
  std::size_t last_end = std::string_view::npos;
  re2::StringPiece m;
  while (from <= text.size() && search(re, text, from, &m, 1)) {
    std::size_t start = static_cast<std::size_t>(m.data() - text.data());
    std::size_t end = start + m.size();
    if (m.empty() && start == last_end) {
      if (start >= text.size()) break;
      from = start + thelib::utf8_char_len(text, start);
      continue;
    }
    visit(text.substr(start, end - start));
    last_end = end;
    from = end;
  }
}

// A letter, mark, decimal or letter number, connector punctuation or a joiner: the characters
// a Unicode word consists of. RE2's own \b knows ASCII words only, which would leave words in
// most of the world's scripts unmatched.
bool is_word_char(std::string_view ch) {
  static const RE2 word(R"([\p{L}\p{M}\p{Nd}\p{Nl}\p{Pc}\x{200C}\x{200D}])");
  return RE2::FullMatch(re2::StringPiece(ch.data(), ch.size()), word);
}

std::string_view char_before(std::string_view text, std::size_t pos) {
  if (pos == 0) return {};
  std::size_t start = pos - 1;
  while (start > 0 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) --start;
  return text.substr(start, pos - start);
}

std::string_view char_at(std::string_view text, std::size_t pos) {
  if (pos >= text.size()) return {};
  return text.substr(pos, thelib::utf8_char_len(text, pos));
}

bool is_word_boundary(std::string_view text, std::size_t pos) {
  auto before = char_before(text, pos), after = char_at(text, pos);
  return (!before.empty() && is_word_char(before)) != (!after.empty() && is_word_char(after));
}

// Every occurrence of key, left to right and not overlapping, replaced by value; an empty key
// stands at every character boundary.
std::string replace_all(std::string_view text, std::string_view key, std::string_view value) {
  std::string out;
  if (key.empty()) {
    for (std::size_t i = 0; i < text.size(); i += thelib::utf8_char_len(text, i)) {
      out += value;
      out += char_at(text, i);
    }
    out += value;
    return out;
  }
  std::size_t copied = 0;
  for (std::size_t p = text.find(key); p != std::string_view::npos; p = text.find(key, copied)) {
    out.append(text.substr(copied, p - copied));
    out += value;
    copied = p + key.size();
  }
  out.append(text.substr(copied));
  return out;
}

// As replace_all, but only where the key stands as a whole word: a word boundary right before
// its first and right after its last character. The key is literal text, never pattern syntax.
std::string replace_whole_words(std::string_view text, std::string_view key, std::string_view value) {
  std::string out;
  if (key.empty()) {
    for (std::size_t i = 0;; i += thelib::utf8_char_len(text, i)) {
      if (is_word_boundary(text, i)) out += value;
      if (i >= text.size()) break;
      out += char_at(text, i);
    }
    return out;
  }
  std::size_t copied = 0;
  for (std::size_t p = text.find(key); p != std::string_view::npos; p = text.find(key, p)) {
    std::size_t end = p + key.size();
    if (is_word_boundary(text, p) && is_word_boundary(text, end)) {
      out.append(text.substr(copied, p - copied));
      out += value;
      copied = p = end;
    } else {
      p += thelib::utf8_char_len(text, p);
    }
  }
  out.append(text.substr(copied));
  return out;
}

using Replacer = std::string (*)(std::string_view, std::string_view, std::string_view);

CommandOutcome replace_by_map(const Json& params, Replacer replacer) {
  QM_TRY_ASSIGN(text, text_param(params, "text", "text must be a string"));
  const Json* map = find_param(params, "map");
  if (!map || !map->is_object()) return fail("map must be a object");
  // The object keeps its members in ascending byte order of the keys, the order they apply in.
  for (const auto& [key, value] : map->items()) {
    if (!value.is_string()) return fail("map value must be a string");
    text = replacer(text, key, value.get_ref<const std::string&>());
  }
  return CommandResult::with_content(text);
}

}  // namespace

CommandOutcome replace_text(const Json& params) { return replace_by_map(params, replace_all); }

CommandOutcome replace_words(const Json& params) { return replace_by_map(params, replace_whole_words); }

CommandOutcome regex_extract(const Json& params) {
  QM_TRY_ASSIGN(text, required_text(params, "text"));
  QM_TRY_ASSIGN(pattern, required_text(params, "pattern"));
  const Json* captures = find_param(params, "captures");
  if (!captures) return fail("`captures` is required");
  if (!captures->is_array()) return fail("`captures` must be a array");
  QM_TRY_ASSIGN(re, compile(pattern));

  const int groups = re->NumberOfCapturingGroups() + 1;
  std::vector<re2::StringPiece> match(static_cast<std::size_t>(groups));
  if (!search(*re, text, 0, match.data(), groups)) return fail("pattern not match");

  Json out = Json::array();
  for (const auto& item : *captures) {
    if (!utils::is_non_negative_integer(item)) return fail("capture index must be a number");
    std::uint64_t index = item.get<std::uint64_t>();
    if (index >= static_cast<std::uint64_t>(groups) || match[index].data() == nullptr)
      return fail("capture index out of range");
    out.push_back(std::string(thelib::trim_unicode(std::string_view(match[index].data(), match[index].size()))));
  }
  return CommandResult::with_content(std::move(out));
}

CommandOutcome regex_find_all(const Json& params) {
  QM_TRY_ASSIGN(text, required_text(params, "text"));
  QM_TRY_ASSIGN(pattern, required_text(params, "pattern"));
  QM_TRY_ASSIGN(re, compile(pattern));
  Json out = Json::array();
  for_each_match(*re, text, [&out](std::string_view m) { out.push_back(std::string(m)); });
  return CommandResult::with_content(std::move(out));
}

CommandOutcome regex_match(const Json& params) {
  QM_TRY_ASSIGN(text, text_param(params, "text", "Missing `text` parameter"));
  std::vector<std::string> patterns;
  if (const Json* list = find_param(params, "patterns"); list && list->is_array()) {
    for (const auto& item : *list) patterns.push_back(item.is_string() ? item.get<std::string>() : std::string());
  }
  if (patterns.empty()) {
    const Json* single = find_param(params, "pattern");
    if (!single || !single->is_string() || single->get_ref<const std::string&>().empty())
      return fail("Missing `patterns` or `pattern` parameter");
    patterns.push_back(single->get<std::string>());
  }
  // Compiled one at a time: a pattern after the first that matches is never looked at.
  for (const auto& pattern : patterns) {
    QM_TRY_ASSIGN(re, compile(pattern));
    if (search(*re, text, 0, nullptr, 0)) return CommandResult::with_content(true);
  }
  return CommandResult::with_content(false);
}

CommandOutcome split_text(const Json& params) {
  QM_TRY_ASSIGN(text, text_param(params, "text", "text must be a string"));
  QM_TRY_ASSIGN(separator, text_param(params, "separator", "separator must be a string"));
  Json out = Json::array();
  std::string_view rest(text);
  if (separator.empty()) {
    out.push_back("");
    for (std::size_t i = 0; i < rest.size(); i += thelib::utf8_char_len(rest, i)) out.push_back(std::string(char_at(rest, i)));
    out.push_back("");
    return CommandResult::with_content(std::move(out));
  }
  for (std::size_t p; (p = rest.find(separator)) != std::string_view::npos; rest.remove_prefix(p + separator.size()))
    out.push_back(std::string(rest.substr(0, p)));
  out.push_back(std::string(rest));
  return CommandResult::with_content(std::move(out));
}

CommandOutcome datetime_split(const Json& params) {
  QM_TRY_ASSIGN(datetime, text_param(params, "datetime", "Missing `datetime` parameter"));
  std::string normal;
  for (char c : datetime) {
    if (c == 'Z') continue;
    normal.push_back(c == 'T' || c == '+' || c == '.' ? ' ' : c);
  }
  auto tokens = thelib::split_unicode_white_space(normal);
  if (tokens.size() < 2) return fail("Invalid datetime format");

  auto split_at = [](std::string_view s, char sep) {
    std::vector<std::string> pieces;
    for (std::size_t p; (p = s.find(sep)) != std::string_view::npos; s.remove_prefix(p + 1))
      pieces.emplace_back(s.substr(0, p));
    pieces.emplace_back(s);
    return pieces;
  };
  auto date = split_at(tokens[0], '-');
  if (date.size() != 3) return fail("Invalid date format");
  auto time = split_at(tokens[1], ':');
  if (time.size() < 2) return fail("Invalid time format");

  std::string timezone;
  if (tokens.size() > 2) {
    std::string_view zone = tokens[2];
    if (auto dash = zone.find('-'); dash != std::string_view::npos) {
      std::string_view after = zone.substr(dash + 1);
      timezone = "-" + std::string(after.substr(0, after.find('-')));
    } else if (zone.find(':') != std::string_view::npos) {
      timezone = "+" + std::string(zone);
    }
  }
  Json out = {{"{year}", date[0]},   {"{month}", date[1]},
              {"{day}", date[2]},    {"{hour}", time[0]},
              {"{minute}", time[1]}, {"{second}", time.size() > 2 ? time[2] : "00"},
              {"timezone", timezone}};
  return CommandResult::with_content(std::move(out));
}

}  // namespace commands::text_cmd
