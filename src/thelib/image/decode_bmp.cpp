#define STBI_ONLY_BMP
#define STBI_NO_LINEAR
#define STBI_NO_HDR
#include "thelib/image/stb_decode.h"

namespace thelib::image {

Result<Image> decode_bmp(std::string_view bytes) { return stb_decode(bytes, "BMP", false); }

}  // namespace thelib::image
