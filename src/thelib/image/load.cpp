#include <sys/stat.h>

#include <array>
#include <utility>

#include "thelib/files/file_io.h"
#include "thelib/files/file_path.h"
#include "thelib/image/codecs.h"
#include "thelib/text/strings.h"

namespace thelib::image {

namespace {

using Decoder = Result<Image> (*)(std::string_view);

// The accepted format names, compared with the lower-cased extension. "jpg" and "tif" are not
// among them on purpose: the extension picks the decoder, never the content.
constexpr std::array<std::pair<std::string_view, Decoder>, 14> kFormats = {{
    {"jpeg", decode_jpeg},
    {"tiff", decode_tiff},
    {"webp", decode_webp},
    {"bmp", decode_bmp},
    {"dds", decode_dds},
    {"gif", decode_gif},
    {"hdr", decode_hdr},
    {"ico", decode_ico},
    {"exr", decode_exr},
    {"png", decode_png},
    {"pnm", decode_pnm},
    {"qoi", decode_qoi},
    {"tga", decode_tga},
    {"farbfeld", decode_farbfeld},
}};

}  // namespace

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
