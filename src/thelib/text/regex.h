#pragma once
// Regular expressions from outside input.
#include <memory>
#include <string_view>

#include <re2/re2.h>

#include "thelib/result.h"

namespace thelib::regex {

// Compiles the pattern with RE2's own error logging off: a bad pattern is the caller's to report,
// so the failure is RE2's message alone.
Result<std::unique_ptr<RE2>> compile(std::string_view pattern);

// Whether the pattern matches anywhere in the text.
inline bool search(const RE2& re, std::string_view text) {
  return RE2::PartialMatch(re2::StringPiece(text.data(), text.size()), re);
}

}  // namespace thelib::regex
