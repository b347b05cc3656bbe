#pragma once
// Included by one source file per format, each of which compiles its own private copy of
// stb_image with only that format's decoder: the decoder is chosen by the file's extension,
// so the content must not be tried against the other formats.
#define STB_IMAGE_IMPLEMENTATION
#define STB_IMAGE_STATIC
#define STBI_NO_STDIO
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wunused-function"
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
#pragma GCC diagnostic ignored "-Wsign-compare"
#pragma GCC diagnostic ignored "-Wimplicit-fallthrough"
#include <stb/stb_image.h>
#pragma GCC diagnostic pop

#include <climits>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "thelib/image/codecs.h"

namespace thelib::image {
namespace {

struct StbFree {
  void operator()(void* p) const { stbi_image_free(p); }
};

// Decodes 8-bit samples (or floats) in the file's own channel count.
Result<Image> stb_decode(std::string_view bytes, const char* format, bool floats) {
  const auto text = [format](const char* why) { return fail(std::string("Failed to decode ") + format + ": " + why); };
  if (bytes.size() > INT_MAX) return text("file too large");
  const auto* buf = ubytes(bytes);
  const int len = static_cast<int>(bytes.size());
  int w = 0, h = 0, comp = 0;
  if (!stbi_info_from_memory(buf, len, &w, &h, &comp)) return text(stbi_failure_reason());
  QM_TRY(check_pixel_count(static_cast<std::uint32_t>(w), static_cast<std::uint32_t>(h)));
  Layout layout;
  if (floats) {
    comp = comp == 2 || comp == 4 ? 4 : 3;
    layout = comp == 4 ? Layout::RgbaF32 : Layout::RgbF32;
  } else {
    const Layout by_comp[] = {Layout::Grey8, Layout::GreyAlpha8, Layout::Rgb8, Layout::Rgba8};
    if (comp < 1 || comp > 4) comp = 4;
    layout = by_comp[comp - 1];
  }
#ifdef STBI_NO_HDR
  std::unique_ptr<void, StbFree> pixels(stbi_load_from_memory(buf, len, &w, &h, nullptr, comp));
#else
  std::unique_ptr<void, StbFree> pixels(floats ? static_cast<void*>(stbi_loadf_from_memory(buf, len, &w, &h, nullptr, comp))
                                               : static_cast<void*>(stbi_load_from_memory(buf, len, &w, &h, nullptr, comp)));
#endif
  if (!pixels) return text(stbi_failure_reason());
  QM_TRY_ASSIGN(image, Image::make(static_cast<std::uint32_t>(w), static_cast<std::uint32_t>(h), layout));
  std::memcpy(image.data.data(), pixels.get(), image.data.size());
  return image;
}

}  // namespace
}  // namespace thelib::image
