/*
 * Compiles a pattern into a heap RE2 and returns RE2's error text instead when compilation fails.
 */
#include "thelib/text/regex.h"

namespace thelib::regex {

Result<std::unique_ptr<RE2>> compile(std::string_view pattern) {
  RE2::Options options;
  options.set_log_errors(false);
  auto re = std::make_unique<RE2>(re2::StringPiece(pattern.data(), pattern.size()), options);
  if (!re->ok()) return fail(re->error());
  return re;
}

}  // namespace thelib::regex
