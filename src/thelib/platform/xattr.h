#pragma once
// Extended attributes through listxattr/getxattr, following symbolic links.
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace thelib::platform {

using Xattrs = std::vector<std::pair<std::string, std::string>>;  // name, raw value

// The attributes of a path; nullopt when the name list cannot be read. An attribute whose
// value cannot be read is left out.
std::optional<Xattrs> read_xattrs(const std::string& path);

// Copies every attribute of one open file to another as far as the target accepts them; the
// access-control lists travel this way too (as "system.posix_acl_*").
void copy_xattrs(int from_fd, int to_fd);

}  // namespace thelib::platform
