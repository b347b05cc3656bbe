/*
 * Decodes PNG bytes with libspng into 8-bit RGBA and keeps named artifacts under the build
 * folder's test-artifacts/svg. When the header or the decode fails, decode_png leaves width and
 * height zero, and it clears any partly filled pixels.
 */
#include "svg_fixture.h"

#include <filesystem>
#include <fstream>

#include <spng.h>

namespace qmtest {

Rgba decode_png(std::string_view png) {
  Rgba out;
  spng_ctx* ctx = spng_ctx_new(0);
  spng_set_png_buffer(ctx, png.data(), png.size());
  spng_ihdr ihdr{};
  std::size_t size = 0;
  if (spng_get_ihdr(ctx, &ihdr) == 0 && spng_decoded_image_size(ctx, SPNG_FMT_RGBA8, &size) == 0) {
    out.pixels.resize(size);
    // SPNG_DECODE_TRNS folds a tRNS chunk into the alpha channel.
    if (spng_decode_image(ctx, out.pixels.data(), size, SPNG_FMT_RGBA8, SPNG_DECODE_TRNS) == 0) {
      out.width = ihdr.width;
      out.height = ihdr.height;
      out.bit_depth = ihdr.bit_depth;
      out.colour_type = ihdr.color_type;
    } else {
      out.pixels.clear();
    }
  }
  spng_ctx_free(ctx);
  return out;
}

void keep_artifact(std::string_view name, std::string_view bytes) {
  const std::filesystem::path dir = std::filesystem::path(QM_BINARY_DIR) / "test-artifacts" / "svg";
  // The folder is created on demand, so the first artifact makes it.
  std::filesystem::create_directories(dir);
  std::ofstream(dir / std::string(name), std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

}  // namespace qmtest
