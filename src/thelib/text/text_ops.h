#pragma once
// Replacing, searching and splitting texts, code point by code point (never inside a UTF-8
// sequence), and taking a date-time text apart.
#include <string>
#include <string_view>
#include <vector>

#include <re2/re2.h>

#include "thelib/result.h"

namespace thelib::text {

// Every occurrence of key, left to right and not overlapping, replaced by value; an empty key
// stands at every character boundary.
std::string replace_all(std::string_view text, std::string_view key, std::string_view value);
// As replace_all, but only where the key stands as a whole word: a word boundary right before
// its first and right after its last character. The key is literal text, never pattern syntax.
std::string replace_whole_words(std::string_view text, std::string_view key, std::string_view value);

// The first match at or after `from`, with `count` groups (the whole match first).
bool search(const RE2& re, std::string_view text, std::size_t from, re2::StringPiece* groups, int count);
// Successive non-overlapping matches, left to right.
std::vector<std::string> find_all(const RE2& re, std::string_view text);

// The pieces between the separators; an empty separator gives "", every character, then "".
std::vector<std::string> split(std::string_view text, std::string_view separator);

struct DateTimeParts {
  std::string year, month, day, hour, minute, second, timezone;
};
// "2024-03-05T10:20:30.123+08:00" and the like; fails with "Invalid datetime format", "Invalid date
// format" or "Invalid time format".
Result<DateTimeParts> split_datetime(std::string_view datetime);

}  // namespace thelib::text
