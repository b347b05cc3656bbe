#pragma once
// Base64 with the standard alphabet and "=" padding.
#include <optional>
#include <string>
#include <string_view>

#include "thelib/result.h"

namespace thelib::base64 {

// Padded, without line breaks.
std::string encode(std::string_view bytes);

// Accepts only the canonical form: no white space, the padding that the length calls for, and
// zero bits after the last byte. Errors: "Invalid symbol B, offset N.", "Invalid input length: N",
// "Invalid last symbol B, offset N.", "Invalid padding" (B a byte value, N counted from 0).
Result<std::string> decode_strict(std::string_view text);

// Base64 as URLs carry it: ASCII white space ignored, the padding optional; nothing when the text
// is no Base64.
std::optional<std::string> decode_forgiving(std::string_view text);

}  // namespace thelib::base64
