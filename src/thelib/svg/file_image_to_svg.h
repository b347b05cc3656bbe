#pragma once
// Tracing a raster image file into an SVG file.
#include <cstdint>
#include <string>
#include <utility>

#include "thelib/files/file_io.h"
#include "thelib/result.h"

namespace thelib::image {

// The size an image of width × height is traced at: above 1024 pixels on either side, the width
// is brought to (about) 1024 with the proportions kept, even when that enlarges a tall image.
std::pair<std::uint32_t, std::uint32_t> traced_size(std::uint32_t width, std::uint32_t height);

// Loads the image, resamples it to traced_size with Lanczos3, traces it (in colour or as a
// black-and-white version) and writes the SVG text to `output_path`, creating its folders; the
// file is written beside the target and renamed over it (or into the draft `out` is handed), so
// a failure never leaves half a file. Answers `output_path`.
Result<std::string> file_image_to_svg(const std::string& input_path, const std::string& output_path, bool colorful,
                                      const Output& out = {});

}  // namespace thelib::image
