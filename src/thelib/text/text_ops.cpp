#include "thelib/text/text_ops.h"

#include "thelib/text/strings.h"

namespace thelib::text {
namespace {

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
      from = start + utf8_char_len(text, start);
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
  return text.substr(pos, utf8_char_len(text, pos));
}

bool is_word_boundary(std::string_view text, std::size_t pos) {
  auto before = char_before(text, pos), after = char_at(text, pos);
  return (!before.empty() && is_word_char(before)) != (!after.empty() && is_word_char(after));
}

}  // namespace

bool search(const RE2& re, std::string_view text, std::size_t from, re2::StringPiece* groups, int count) {
  return re.Match(re2::StringPiece(text.data(), text.size()), from, text.size(), RE2::UNANCHORED, groups, count);
}

// Every occurrence of key, left to right and not overlapping, replaced by value; an empty key
// stands at every character boundary.
std::string replace_all(std::string_view text, std::string_view key, std::string_view value) {
  std::string out;
  if (key.empty()) {
    for (std::size_t i = 0; i < text.size(); i += utf8_char_len(text, i)) {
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
    for (std::size_t i = 0;; i += utf8_char_len(text, i)) {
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
      p += utf8_char_len(text, p);
    }
  }
  out.append(text.substr(copied));
  return out;
}

std::vector<std::string> find_all(const RE2& re, std::string_view text) {
  std::vector<std::string> out;
  for_each_match(re, text, [&out](std::string_view m) { out.emplace_back(m); });
  return out;
}

std::vector<std::string> split(std::string_view text, std::string_view separator) {
  std::vector<std::string> out;
  if (separator.empty()) {
    out.emplace_back();
    for (std::size_t i = 0; i < text.size(); i += utf8_char_len(text, i)) out.emplace_back(char_at(text, i));
    out.emplace_back();
    return out;
  }
  for (std::size_t p; (p = text.find(separator)) != std::string_view::npos; text.remove_prefix(p + separator.size()))
    out.emplace_back(text.substr(0, p));
  out.emplace_back(text);
  return out;
}

Result<DateTimeParts> split_datetime(std::string_view datetime) {
  std::string normal;
  for (char c : datetime) {
    if (c == 'Z') continue;
    normal.push_back(c == 'T' || c == '+' || c == '.' ? ' ' : c);
  }
  auto tokens = split_unicode_white_space(normal);
  if (tokens.size() < 2) return fail("Invalid datetime format");

  auto date = split(tokens[0], "-");
  if (date.size() != 3) return fail("Invalid date format");
  auto time = split(tokens[1], ":");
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
  return DateTimeParts{date[0], date[1], date[2], time[0], time[1], time.size() > 2 ? time[2] : "00", timezone};
}

}  // namespace thelib::text
