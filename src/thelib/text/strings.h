#pragma once
// UTF-8 helpers shared by the core.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace thelib {

bool is_valid_utf8(std::string_view text);
// Invalid sequences become U+FFFD, one for each maximal bad subpart.
std::string utf8_lossy(std::string_view bytes);
// Removes Unicode white space (the White_Space property) at both ends of valid UTF-8.
std::string_view trim_unicode(std::string_view text);
// The pieces of valid UTF-8 between runs of Unicode white space; empty pieces are dropped.
std::vector<std::string_view> split_unicode_white_space(std::string_view text);
// Byte length of the code point that starts at text[i] of valid UTF-8 (1 past the end).
std::size_t utf8_char_len(std::string_view text, std::size_t i);
// UTF-8 of UTF-16 big-endian bytes; nothing for an odd length or an unpaired surrogate.
std::optional<std::string> utf16be_to_utf8(std::string_view bytes);
// Unicode lower case of valid UTF-8 (invalid bytes are kept as they are).
std::string to_lower_unicode(std::string_view text);
// "%XX" escapes decoded into their bytes; a malformed escape stays as it is.
std::string percent_decode(std::string_view text);

}  // namespace thelib
