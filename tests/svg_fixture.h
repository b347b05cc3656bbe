#pragma once
// Helpers of the SVG tests: reading back the PNG bytes a render answers, and keeping every
// rendered or traced picture in build/test-artifacts/svg/ for a reader to look at.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace qmtest {

struct Rgba {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint8_t bit_depth = 0;
  std::uint8_t colour_type = 0;
  std::vector<std::uint8_t> pixels;  // 8-bit RGBA

  const std::uint8_t* at(std::uint32_t x, std::uint32_t y) const { return pixels.data() + 4 * (std::size_t{y} * width + x); }
};

// Decodes PNG bytes into 8-bit RGBA; an empty image when they are not a PNG.
Rgba decode_png(std::string_view png);

// Writes build/test-artifacts/svg/<name>.
void keep_artifact(std::string_view name, std::string_view bytes);

}  // namespace qmtest
