#pragma once
// Reading one folder's entries.
#include <sys/types.h>

#include <string>
#include <utility>
#include <vector>

#include "thelib/result.h"

namespace thelib::files {

struct DirEntry {
  std::string name;
  unsigned char type;  // d_type: DT_UNKNOWN when the file system does not say
};

// A whole folder listing ("." and ".." left out), read before anything below it is opened, so a
// deep walk never holds more than one folder handle at a time.
struct Listing {
  std::vector<DirEntry> entries;
  std::pair<dev_t, ino_t> id{};
  int read_errno = 0;  // set when the listing broke off part-way
};

// Fails with the system's text when the folder cannot be opened.
Result<Listing> list_dir(const std::string& path);

}  // namespace thelib::files
