#pragma once
#include "commands/utils.h"
#include "thelib/files/file_io.h"

// The commands that write a file take the output they write into (thelib::Output): the path
// their parameters name, or a draft for it.
namespace commands::image_cmd {

// "file.image.png_optimize": {"input_file" or "input_path", "output_file" or "output_path"}.
CommandOutcome png_optimize(const Json& params, const thelib::Output& out);
// "file.image.remove_background": the same keys; the result is always written as PNG.
CommandOutcome remove_background(const Json& params, const thelib::Output& out);
// "image.svg_to_png": {"svg", "width"?, "height"?}; content {"data": PNG bytes, "height", "width"}.
CommandOutcome raw_svg_to_png(const Json& params);
// "file.svg_to_png": {"input_file", "output_file", "width"?, "height"?}.
CommandOutcome file_svg_to_png(const Json& params, const thelib::Output& out);
// "file.image_to_svg": {"input_file" or "input_path", "output_file" or "output_path", "color_colorful"?}.
CommandOutcome file_image_to_svg(const Json& params, const thelib::Output& out);

}  // namespace commands::image_cmd
