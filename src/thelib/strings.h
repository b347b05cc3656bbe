#pragma once
// UTF-8 helpers shared by the core.
#include <string>
#include <string_view>

namespace thelib {

bool is_valid_utf8(std::string_view text);
// Invalid sequences become U+FFFD, one for each maximal bad subpart.
std::string utf8_lossy(std::string_view bytes);
// Removes Unicode white space (the White_Space property) at both ends of valid UTF-8.
std::string_view trim_unicode(std::string_view text);
// Unicode lower case of valid UTF-8 (invalid bytes are kept as they are).
std::string to_lower_unicode(std::string_view text);

}  // namespace thelib
