#include "thelib/text/version.h"

#include <string>
#include <tuple>

#include <re2/re2.h>

namespace thelib::version {
namespace {

// Decimal digits as the number parser reads them: a non-ASCII digit (which the pattern's Unicode
// class lets through) is refused, and so is a value above 32 bits, whichever comes first.
Result<std::uint32_t> parse_u32(std::string_view digits) {
  std::uint64_t value = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return fail("invalid digit found in string");
    value = value * 10 + static_cast<std::uint64_t>(c - '0');
    if (value > UINT32_MAX) return fail("number too large to fit in target type");
  }
  return static_cast<std::uint32_t>(value);
}

}  // namespace

Result<Version> parse_version(std::string_view text) {
  // Compiled per call: comparisons are rare and the pattern is small.
  const RE2 pattern(R"((\p{Nd}+)\.(\p{Nd}+)(?:\.(\p{Nd}+))?)");
  re2::StringPiece major, minor, patch;
  if (!RE2::PartialMatch(re2::StringPiece(text.data(), text.size()), pattern, &major, &minor, &patch)) return fail("Invalid version format");
  Version v;
  QM_TRY_ASSIGN(a, parse_u32(major));
  QM_TRY_ASSIGN(b, parse_u32(minor));
  v.major = a, v.minor = b;
  if (!patch.empty()) {
    QM_TRY_ASSIGN(c, parse_u32(patch));
    v.patch = c;
  }
  return v;
}

Result<bool> compare_semver(std::string_view first, std::string_view op, std::string_view second) {
  QM_TRY_ASSIGN(a, parse_version(first));
  QM_TRY_ASSIGN(b, parse_version(second));
  const auto lhs = std::tie(a.major, a.minor, a.patch);
  const auto rhs = std::tie(b.major, b.minor, b.patch);
  if (op == "=" || op == "eq") return lhs == rhs;
  if (op == "!=" || op == "ne") return lhs != rhs;
  if (op == "<" || op == "lt") return lhs < rhs;
  if (op == "<=" || op == "le") return lhs <= rhs;
  if (op == ">" || op == "gt") return lhs > rhs;
  if (op == ">=" || op == "ge") return lhs >= rhs;
  return fail("Invalid operator");
}

}  // namespace thelib::version
