#define STBI_ONLY_HDR

#include "thelib/image/stb_decode.h"

namespace thelib::image {

Result<Image> decode_hdr(std::string_view bytes) { return stb_decode(bytes, "HDR", true); }

}  // namespace thelib::image
