/*
 * Reads one folder fully with opendir and readdir, recording the folder's device and inode and any
 * error that ended the read early.
 */
#include "thelib/files/dir_listing.h"

#include <dirent.h>
#include <sys/stat.h>

#include <cerrno>
#include <string_view>

#include "thelib/errors.h"

namespace thelib::files {

Result<Listing> list_dir(const std::string& path) {
  DIR* dir = ::opendir(path.c_str());
  if (!dir) return fail(last_sys_error_text());
  Listing listing;
  struct stat st;
  if (::fstat(::dirfd(dir), &st) == 0) listing.id = {st.st_dev, st.st_ino};
  for (;;) {
    // readdir returns null both at the end and on error; only a changed errno tells them apart.
    errno = 0;
    const dirent* e = ::readdir(dir);
    if (!e) {
      listing.read_errno = errno;
      break;
    }
    std::string_view name(e->d_name);
    if (name == "." || name == "..") continue;
    listing.entries.push_back({std::string(name), e->d_type});
  }
  ::closedir(dir);
  return listing;
}

}  // namespace thelib::files
