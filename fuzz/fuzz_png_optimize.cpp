// Feeds the PNG optimiser with arbitrary bytes. Whatever it accepts must come out as a PNG that
// libspng decodes to the same pixels.
#include <spng.h>

#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

#include "thelib/image/png_optimizer.h"

namespace {

// Every pixel as 16-bit RGBA, or nothing when the file does not decode.
std::vector<std::uint8_t> pixels(std::string_view png) {
  std::unique_ptr<spng_ctx, decltype(&spng_ctx_free)> ctx(spng_ctx_new(SPNG_CTX_IGNORE_ADLER32), &spng_ctx_free);
  spng_set_crc_action(ctx.get(), SPNG_CRC_USE, SPNG_CRC_USE);
  spng_set_png_buffer(ctx.get(), png.data(), png.size());
  std::size_t size = 0;
  if (spng_decoded_image_size(ctx.get(), SPNG_FMT_RGBA16, &size) || size > (std::size_t{1} << 26)) return {};
  std::vector<std::uint8_t> out(size);
  if (spng_decode_image(ctx.get(), out.data(), size, SPNG_FMT_RGBA16, SPNG_DECODE_TRNS)) return {};
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  auto optimized = thelib::image::png_opt::optimize(bytes);
  if (!optimized.ok()) return 0;
  const auto after = pixels(*optimized);
  if (after.empty()) __builtin_trap();  // the optimiser wrote a file that does not decode
  const auto before = pixels(bytes);
  if (!before.empty() && before != after) __builtin_trap();
  return 0;
}
