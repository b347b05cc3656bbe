/*
 * Loads an image by checking that the path is a regular file, lower-casing its extension, and
 * handing the whole file's bytes to the decoder listed under that extension in kFormats. The file
 * is read only once a decoder matches.
 */
#include <sys/stat.h>

#include "thelib/files/file_io.h"
#include "thelib/files/file_path.h"
#include "thelib/image/codecs.h"
#include "thelib/text/strings.h"

namespace thelib::image {

Result<Image> load_image(const std::string& path) {
  struct stat st{};
  if (::stat(path.c_str(), &st) != 0) return fail("File does not exist: " + path);
  if (!S_ISREG(st.st_mode)) return fail("Path is not a file: " + path);
  const std::string ext = file_path::split_file_path(path).ext;
  const std::string lower = to_lower_unicode(ext);
  for (const auto& [name, decode] : kFormats) {
    if (lower != name) continue;
    QM_TRY_ASSIGN(bytes, read_file_bytes(path));
    return decode(bytes);
  }
  return fail("Unsupported image format: " + ext);
}

}  // namespace thelib::image
