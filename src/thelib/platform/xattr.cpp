/*
 * Reads a file's extended attributes as name–value pairs and copies them between open files. Both
 * the name list and each value are read by asking for the size first and then reading.
 */
#include "thelib/platform/xattr.h"

#include <sys/types.h>
#include <sys/xattr.h>

#include <cerrno>

namespace thelib::platform {
namespace {

// A list or value of unknown size: ask for the size, then read; one that grew in between is
// asked for again.
template <class Read>
bool read_sized(std::string& out, Read read) {
  // Up to four tries; a list or value that keeps growing past them gives up with false.
  for (int attempt = 0; attempt < 4; ++attempt) {
    ssize_t size = read(nullptr, 0);
    if (size < 0) return false;
    out.resize(static_cast<std::size_t>(size));
    ssize_t got = read(out.data(), out.size());
    if (got >= 0) {
      out.resize(static_cast<std::size_t>(got));
      return true;
    }
    // ERANGE means the buffer became too small between the two calls; any other error ends the
    // read.
    if (errno != ERANGE) return false;
  }
  return false;
}

template <class List, class Get>
std::optional<Xattrs> read_with(List list, Get get) {
  std::string names;
  if (!read_sized(names, list)) return std::nullopt;
  Xattrs out;
  for (std::size_t start = 0; start < names.size();) {
    // The list holds NUL-terminated names one after another.
    std::size_t end = names.find('\0', start);
    if (end == std::string::npos) end = names.size();
    std::string name = names.substr(start, end - start);
    start = end + 1;
    std::string value;
    // A name whose value cannot be read, for instance one removed since the listing, is skipped
    // rather than failing the whole read.
    if (name.empty() || !read_sized(value, [&](char* buf, std::size_t size) { return get(name, buf, size); })) continue;
    out.emplace_back(std::move(name), std::move(value));
  }
  return out;
}

}  // namespace

std::optional<Xattrs> read_xattrs(const std::string& path) {
  return read_with([&](char* buf, std::size_t size) { return ::listxattr(path.c_str(), buf, size); },
                   [&](const std::string& name, char* buf, std::size_t size) {
                     return ::getxattr(path.c_str(), name.c_str(), buf, size);
                   });
}

void copy_xattrs(int from_fd, int to_fd) {
  auto attrs = read_with([&](char* buf, std::size_t size) { return ::flistxattr(from_fd, buf, size); },
                         [&](const std::string& name, char* buf, std::size_t size) {
                           return ::fgetxattr(from_fd, name.c_str(), buf, size);
                         });
  // A source whose list cannot be read copies nothing.
  if (!attrs) return;
  for (const auto& [name, value] : *attrs) ::fsetxattr(to_fd, name.c_str(), value.data(), value.size(), 0);
}

}  // namespace thelib::platform
