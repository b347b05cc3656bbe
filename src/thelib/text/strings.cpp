/*
 * UTF-8 validation and repair, white-space trimming and splitting, lower-casing, UTF-16BE
 * conversion and percent-decoding. scan_sequence judges one sequence at a time and drives
 * is_valid_utf8, utf8_lossy and the bad-byte path of to_lower_unicode. decode_at, used by the
 * other helpers, assumes valid UTF-8, and append_utf8 encodes code points back for lower-casing
 * and UTF-16 conversion.
 */
#include "thelib/text/strings.h"

#include <locale.h>
#include <wctype.h>

#include <algorithm>

namespace thelib {
namespace {

struct Sequence {
  std::size_t length;  // a valid sequence, or the bad bytes that make one U+FFFD
  bool valid;
};

// The UTF-8 sequence at s[i]; a bad one spans its maximal subpart (at least one byte).
Sequence scan_sequence(std::string_view s, std::size_t i) {
  auto byte = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  unsigned char c = byte(i);
  if (c < 0x80) return {1, true};
  std::size_t n;
  // lo and hi bound the second byte so that overlong forms, surrogates and values above U+10FFFF
  // are rejected: after 0xE0 it must be at least 0xA0, and after 0xED at most 0x9F.
  unsigned char lo = 0x80, hi = 0xBF;
  if (c >= 0xC2 && c <= 0xDF) n = 2;
  else if (c == 0xE0) n = 3, lo = 0xA0;
  else if (c >= 0xE1 && c <= 0xEC) n = 3;
  else if (c == 0xED) n = 3, hi = 0x9F;
  else if (c >= 0xEE && c <= 0xEF) n = 3;
  else if (c == 0xF0) n = 4, lo = 0x90;
  else if (c >= 0xF1 && c <= 0xF3) n = 4;
  else if (c == 0xF4) n = 4, hi = 0x8F;
  else return {1, false};
  // A bad second byte makes a one-byte bad part; lead bytes 0x80 to 0xC1 and 0xF5 up have already
  // returned the same result above.
  if (i + 1 >= s.size() || byte(i + 1) < lo || byte(i + 1) > hi) return {1, false};
  std::size_t k = 2;
  while (k < n && i + k < s.size() && (byte(i + k) & 0xC0) == 0x80) ++k;
  // A sequence cut short is one bad part covering the bytes seen: E2 82 followed by the end of the
  // text gives {2, false}, which utf8_lossy turns into one U+FFFD.
  return {k, k == n};
}

}  // namespace

bool is_valid_utf8(std::string_view text) {
  for (std::size_t i = 0; i < text.size();) {
    Sequence seq = scan_sequence(text, i);
    if (!seq.valid) return false;
    i += seq.length;
  }
  return true;
}

std::string utf8_lossy(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (std::size_t i = 0; i < bytes.size();) {
    Sequence seq = scan_sequence(bytes, i);
    if (seq.valid) out.append(bytes.substr(i, seq.length));
    else out += "\xEF\xBF\xBD";
    i += seq.length;
  }
  return out;
}

namespace {

// Code points with the Unicode White_Space property.
bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

// Decodes the code point that starts at s[i] of valid UTF-8 and its length.
char32_t decode_at(std::string_view s, std::size_t i, std::size_t& len) {
  auto b = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  unsigned char c = b(i);
  if (c < 0x80) { len = 1; return c; }
  if (c < 0xE0) { len = 2; return ((c & 0x1F) << 6) | (b(i + 1) & 0x3F); }
  if (c < 0xF0) { len = 3; return ((c & 0x0F) << 12) | ((b(i + 1) & 0x3F) << 6) | (b(i + 2) & 0x3F); }
  len = 4;
  return ((c & 0x07) << 18) | ((b(i + 1) & 0x3F) << 12) | ((b(i + 2) & 0x3F) << 6) | (b(i + 3) & 0x3F);
}

}  // namespace

std::string_view trim_unicode(std::string_view text) {
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t len;
    if (!is_white_space(decode_at(text, start, len))) break;
    start += len;
  }
  std::size_t end = text.size();
  while (end > start) {
    std::size_t back = end - 1;
    while (back > start && (static_cast<unsigned char>(text[back]) & 0xC0) == 0x80) --back;
    std::size_t len;
    if (!is_white_space(decode_at(text, back, len))) break;
    end = back;
  }
  return text.substr(start, end - start);
}

std::vector<std::string_view> split_unicode_white_space(std::string_view text) {
  std::vector<std::string_view> pieces;
  std::size_t start = 0, i = 0;
  while (i < text.size()) {
    std::size_t len;
    if (is_white_space(decode_at(text, i, len))) {
      // Only non-empty stretches are kept, so runs of white space, or white space at either end,
      // add no empty piece: " a  b " gives "a" and "b".
      if (i > start) pieces.push_back(text.substr(start, i - start));
      start = i + len;
    }
    i += len;
  }
  if (text.size() > start) pieces.push_back(text.substr(start));
  return pieces;
}

std::size_t utf8_char_len(std::string_view text, std::size_t i) {
  if (i >= text.size()) return 1;
  std::size_t len;
  decode_at(text, i, len);
  // The clamp keeps i plus the length within the text when the final sequence is cut short.
  return std::min(len, text.size() - i);
}

namespace {

void append_utf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out.push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (c >> 6)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (c >> 12)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (c >> 18)));
    out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
}

// glibc's built-in C.UTF-8 carries the Unicode case tables whatever the process locale is.
locale_t utf8_ctype() {
  // Created once on first use and kept for the life of the process; if newlocale fails it yields
  // 0, and lower-casing then leaves non-ASCII code points unchanged.
  static const locale_t loc = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(0));
  return loc;
}

}  // namespace

std::string to_lower_unicode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    unsigned char b = static_cast<unsigned char>(text[i]);
    if (b < 0x80) {
      // ASCII takes a fast path: only A to Z change, by adding 32.
      out.push_back(static_cast<char>(b >= 'A' && b <= 'Z' ? b + 32 : b));
      ++i;
      continue;
    }
    Sequence seq = scan_sequence(text, i);
    std::size_t len = seq.length;
    if (!seq.valid) {
      // Only the first byte of a bad part is copied and the scan resumes at the next byte, so each
      // following byte is judged again on its own.
      out.push_back(static_cast<char>(b));
      ++i;
      continue;
    }
    char32_t c = decode_at(text, i, len);
    if (c == 0x130) {
      // The one unconditional mapping to two code points: capital I with dot above.
      out += "i\xCC\x87";
    } else {
      locale_t loc = utf8_ctype();
      append_utf8(out, loc ? static_cast<char32_t>(towlower_l(static_cast<wint_t>(c), loc)) : c);
    }
    i += len;
  }
  return out;
}

std::optional<std::string> utf16be_to_utf8(std::string_view bytes) {
  if (bytes.size() % 2 != 0) return std::nullopt;
  auto unit = [&](std::size_t i) {
    return static_cast<char32_t>(static_cast<unsigned char>(bytes[i]) << 8 | static_cast<unsigned char>(bytes[i + 1]));
  };
  std::string out;
  out.reserve(bytes.size());
  for (std::size_t i = 0; i < bytes.size(); i += 2) {
    const char32_t u = unit(i);
    // A low surrogate with no high surrogate before it is unpaired.
    if (u >= 0xDC00 && u <= 0xDFFF) return std::nullopt;
    if (u >= 0xD800 && u <= 0xDBFF) {
      // A high surrogate in the last unit has no partner.
      if (i + 2 >= bytes.size()) return std::nullopt;
      const char32_t low = unit(i + 2);
      if (low < 0xDC00 || low > 0xDFFF) return std::nullopt;
      // Example: D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600. The extra step of 2,
      // together with the loop's own, skips both units.
      append_utf8(out, 0x10000 + ((u - 0xD800) << 10) + (low - 0xDC00));
      i += 2;
      continue;
    }
    append_utf8(out, u);
  }
  return out;
}

namespace {
int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}
}  // namespace

std::string percent_decode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    // An escape needs two more characters after the '%'. A shorter or non-hex escape leaves the
    // '%' to be copied, and scanning goes on at the next character. Example: "%2f" gives 2 * 16 +
    // 15 = 47.
    if (text[i] == '%' && i + 2 < text.size()) {
      const int hi = hex_value(text[i + 1]), lo = hex_value(text[i + 2]);
      if (hi >= 0 && lo >= 0) {
        out.push_back(static_cast<char>(hi * 16 + lo));
        i += 2;
        continue;
      }
    }
    out.push_back(text[i]);
  }
  return out;
}

}  // namespace thelib
