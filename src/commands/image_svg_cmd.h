#pragma once
// The SVG commands of the image family: rendering SVG into PNG, tracing raster images into SVG.
#include "commands/utils.h"

namespace commands::image_cmd {

// "image.svg_to_png": {"svg", "width"?, "height"?}; content {"data": PNG bytes, "height", "width"}.
CommandOutcome raw_svg_to_png(const Json& params);
// "file.svg_to_png": {"input_file", "output_file", "width"?, "height"?}.
CommandOutcome file_svg_to_png(const Json& params);
// "file.image_to_svg": {"input_file" or "input_path", "output_file" or "output_path", "color_colorful"?}.
CommandOutcome file_image_to_svg(const Json& params);

}  // namespace commands::image_cmd
