/*
 * Turns system error numbers and std::error_code values into two text forms: a display line of
 * message and number, and a debug line that also names a kind. The message comes from strerror_r
 * and the kind from a fixed errno table. Codes from other categories fall back to their own
 * message.
 */
#include "thelib/errors.h"

#include <cerrno>
#include <cstring>

#include <fmt/format.h>

#include "thelib/text/json.h"

namespace thelib {
namespace {

// EPERM and EACCES both map to PermissionDenied; any number not listed gives "Uncategorized".
const char* sys_error_kind(int err) {
  switch (err) {
    case ENOENT: return "NotFound";
    case EPERM:
    case EACCES: return "PermissionDenied";
    case EEXIST: return "AlreadyExists";
    case ENOTDIR: return "NotADirectory";
    case EISDIR: return "IsADirectory";
    case ENOTEMPTY: return "DirectoryNotEmpty";
    case EROFS: return "ReadOnlyFilesystem";
    case ELOOP: return "FilesystemLoop";
    case ENOSPC: return "StorageFull";
    case EDQUOT: return "QuotaExceeded";
    case EFBIG: return "FileTooLarge";
    case EINVAL: return "InvalidInput";
    case ENAMETOOLONG: return "InvalidFilename";
    case EXDEV: return "CrossesDevices";
    case EBUSY: return "ResourceBusy";
    case ETXTBSY: return "ExecutableFileBusy";
    case EMLINK: return "TooManyLinks";
    case EINTR: return "Interrupted";
    case EAGAIN: return "WouldBlock";
    case ENOMEM: return "OutOfMemory";
    case EPIPE: return "BrokenPipe";
    case ENOSYS: return "Unsupported";
    default: return "Uncategorized";
  }
}

const char* sys_message(int err, char (&buf)[256]) {
  // GNU strerror_r may answer a static text instead of filling buf.
  return strerror_r(err, buf, sizeof buf);
}

}  // namespace

std::string sys_error_text(int err) {
  char buf[256];
  return fmt::format("{} (os error {})", sys_message(err, buf), err);
}

// Reads errno when called, so it must run before any other call can change errno.
std::string last_sys_error_text() { return sys_error_text(errno); }

std::string sys_error_text(const std::error_code& ec) {
  // Only the generic and system categories hold errno numbers; other categories' values mean
  // something else, so their own message is used.
  if (ec.category() == std::generic_category() || ec.category() == std::system_category())
    return sys_error_text(ec.value());
  return ec.message();
}

std::string sys_error_debug(int err) {
  char buf[256];
  // The doubled braces print literal braces in the format string.
  return fmt::format("Os {{ code: {}, kind: {}, message: {} }}", err, sys_error_kind(err),
                     json::debug_quote(sys_message(err, buf)));
}

std::string sys_error_debug(const std::error_code& ec) {
  if (ec.category() == std::generic_category() || ec.category() == std::system_category())
    return sys_error_debug(ec.value());
  return fmt::format("Custom {{ message: {} }}", json::debug_quote(ec.message()));
}

}  // namespace thelib
