#pragma once
// Exact-size resampling of 8-bit RGBA by separable convolution, shared by the media commands.
// Weights are computed once per axis and held as fixed-point integers; each pass reads 8-bit
// samples and writes 8-bit samples, rounded and clamped.
#include <cstdint>
#include <span>
#include <utility>
#include <vector>

namespace thelib::image {

enum class Filter : std::uint8_t {
  Triangle,  // bilinear: support 1
  Lanczos3,  // windowed sinc: support 3, overshoot clamped to 0..255
};

// Resamples `src` (src_width × src_height RGBA pixels, rows packed) to exactly
// dst_width × dst_height. When shrinking, the filter is widened by the ratio so every source
// pixel counts. The four channels are filtered alike; weighting colours by alpha is the
// caller's choice (premultiply_alpha before, unpremultiply_alpha after). Every size must be > 0.
std::vector<std::uint8_t> resample_rgba8(std::span<const std::uint8_t> src, std::uint32_t src_width,
                                         std::uint32_t src_height, std::uint32_t dst_width,
                                         std::uint32_t dst_height, Filter filter);

// Colour × alpha ÷ 255, rounded, for every RGBA pixel.
void premultiply_alpha(std::span<std::uint8_t> rgba);
// Colour × 255 ÷ alpha, rounded and clamped to 255; where alpha is 0 the colour is 0.
void unpremultiply_alpha(std::span<std::uint8_t> rgba);
// Whether every pixel's alpha is 255 (then both steps above change nothing).
bool is_opaque(std::span<const std::uint8_t> rgba);

// The size within bounds_width × bounds_height that keeps the proportions of width × height:
// r = min(bounds_width ÷ width, bounds_height ÷ height) in double precision, each side
// max(1, round(side × r)) with halves rounded away from zero.
std::pair<std::uint32_t, std::uint32_t> fit_within(std::uint32_t width, std::uint32_t height,
                                                   std::uint32_t bounds_width,
                                                   std::uint32_t bounds_height);

}  // namespace thelib::image
