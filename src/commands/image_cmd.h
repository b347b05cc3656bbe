#pragma once
#include "commands/utils.h"

namespace commands::image_cmd {

// "file.image.png_optimize": {"input_file" or "input_path", "output_file" or "output_path"}.
CommandOutcome png_optimize(const Json& params);
// "file.image.remove_background": the same keys; the result is always written as PNG.
CommandOutcome remove_background(const Json& params);
// "image.svg_to_png": {"svg", "width"?, "height"?}; content {"data": PNG bytes, "height", "width"}.
CommandOutcome raw_svg_to_png(const Json& params);
// "file.svg_to_png": {"input_file", "output_file", "width"?, "height"?}.
CommandOutcome file_svg_to_png(const Json& params);
// "file.image_to_svg": {"input_file" or "input_path", "output_file" or "output_path", "color_colorful"?}.
CommandOutcome file_image_to_svg(const Json& params);

}  // namespace commands::image_cmd
