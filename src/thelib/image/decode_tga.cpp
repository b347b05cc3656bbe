#define STBI_ONLY_TGA
#define STBI_NO_LINEAR
#define STBI_NO_HDR
#include "thelib/image/stb_decode.h"

namespace thelib::image {

Result<Image> decode_tga(std::string_view bytes) { return stb_decode(bytes, "TGA", false); }

}  // namespace thelib::image
