#include "commands/image_cmd.h"

#include "functions/tool/read.h"
#include "rmbg/image_rmbg.h"
#include "thelib/files/file_io.h"
#include "thelib/image/image.h"
#include "thelib/log.h"
#include "thelib/svg/file_image_to_svg.h"
#include "thelib/svg/svg.h"

namespace commands::image_cmd {
namespace {

// The model file of the background-removal tool package; a missing tool is also logged.
Result<std::string> find_rmbg_model() {
  auto path = functions::tool::read::get_available_bin_path(thelib::image_rmbg::kToolId);
  if (!path) LOG_ERROR("project::thelib::image_rmbg", "{}", path.error());
  return path;
}

// A side in pixels: a JSON integer that is not negative, taken modulo 2^32; anything else
// (absent, null, negative, fractional, not a number) is 0, the drawing's own size.
std::uint32_t side_param(const Json& params, const char* key) {
  const Json* value = utils::find_param(params, key);
  if (!value || !utils::is_non_negative_integer(*value)) return 0;
  return static_cast<std::uint32_t>(value->get<std::uint64_t>());
}

}  // namespace

CommandOutcome png_optimize(const Json& params, const thelib::Output& out) {
  QM_TRY_ASSIGN(p, utils::parse_file_conversion_params(params));
  // No extension test: whatever the input is called, the optimiser decides whether it is a PNG.
  QM_TRY_ASSIGN(written, thelib::image::png_optimize(p.input_file, p.actual_output_file, out));
  return CommandResult::file_written(written);
}

CommandOutcome remove_background(const Json& params, const thelib::Output& out) {
  QM_TRY_ASSIGN(p, utils::parse_file_conversion_params(params));
  QM_TRY_ASSIGN(image, thelib::image::load_image(p.input_file));
  QM_TRY_ASSIGN(model_path, find_rmbg_model());
  QM_TRY_ASSIGN(removed, thelib::image_rmbg::remove_background(image, model_path));
  // Whatever extension was asked for, the file written is a PNG named with ".png".
  QM_TRY_ASSIGN(written, thelib::image::save_image_with_png(removed, p.actual_output_file, out));
  return CommandResult::file_written(written);
}

CommandOutcome raw_svg_to_png(const Json& params) {
  const Json* svg = utils::find_param(params, "svg");
  if (!svg || !svg->is_string()) return thelib::fail("Missing 'svg' parameter");
  const std::uint32_t width = side_param(params, "width");
  const std::uint32_t height = side_param(params, "height");
  QM_TRY_ASSIGN(png, thelib::svg::svg_to_png(svg->get_ref<const std::string&>(), width, height));
  Json data = Json::array();
  for (unsigned char byte : png.png) data.push_back(byte);
  return CommandResult::with_content({{"data", std::move(data)}, {"height", png.height}, {"width", png.width}});
}

CommandOutcome file_svg_to_png(const Json& params, const thelib::Output& out) {
  QM_TRY_ASSIGN(input, utils::get_string_val_from_params({"input_file"}, params));
  QM_TRY_ASSIGN(output, utils::get_string_val_from_params({"output_file"}, params));
  const std::uint32_t width = side_param(params, "width");
  const std::uint32_t height = side_param(params, "height");
  QM_TRY_ASSIGN(text, thelib::read_file_text(input));
  QM_TRY_ASSIGN(png, thelib::svg::svg_to_png(text, width, height));
  // Written beside the target and renamed over it: a failure never leaves half a PNG behind.
  QM_TRY(out.write(output, png.png));
  return CommandResult::with_output(output, nullptr);
}

CommandOutcome file_image_to_svg(const Json& params, const thelib::Output& out) {
  QM_TRY_ASSIGN(p, utils::parse_file_conversion_params(params));
  if (p.src_ext == p.target_ext) {
    CommandResult result;
    result.status = "ignored";
    result.message = "Source and target format are the same";
    return result;
  }
  const bool colorful = utils::is_true_param(params, "color_colorful");
  QM_TRY_ASSIGN(written, thelib::image::file_image_to_svg(p.input_file, p.actual_output_file, colorful, out));
  return CommandResult::file_written(written);
}

}  // namespace commands::image_cmd
