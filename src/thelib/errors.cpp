#include "thelib/errors.h"

#include <cerrno>
#include <cstring>

#include <fmt/format.h>

namespace thelib {

std::string sys_error_text(int err) {
  char buf[256];
  // GNU strerror_r may answer a static text instead of filling buf.
  const char* text = strerror_r(err, buf, sizeof buf);
  return fmt::format("{} (os error {})", text, err);
}

std::string last_sys_error_text() { return sys_error_text(errno); }

std::string sys_error_text(const std::error_code& ec) {
  if (ec.category() == std::generic_category() || ec.category() == std::system_category())
    return sys_error_text(ec.value());
  return ec.message();
}

}  // namespace thelib
