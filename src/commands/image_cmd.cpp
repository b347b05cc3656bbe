#include "commands/image_cmd.h"

#include "functions/tool/read.h"
#include "rmbg/image_rmbg.h"
#include "thelib/image/image.h"
#include "thelib/log.h"

namespace commands::image_cmd {
namespace {

// The model file of the background-removal tool package; a missing tool is also logged.
Result<std::string> find_rmbg_model() {
  auto path = functions::tool::read::get_available_bin_path(thelib::image_rmbg::kToolId);
  if (!path) LOG_ERROR("project::thelib::image_rmbg", "{}", path.error());
  return path;
}

}  // namespace

CommandOutcome png_optimize(const Json& params) {
  QM_TRY_ASSIGN(p, utils::parse_file_conversion_params(params));
  // No extension test: whatever the input is called, the optimiser decides whether it is a PNG.
  QM_TRY_ASSIGN(written, thelib::image::png_optimize(p.input_file, p.actual_output_file));
  return CommandResult::file_written(written);
}

CommandOutcome remove_background(const Json& params) {
  QM_TRY_ASSIGN(p, utils::parse_file_conversion_params(params));
  QM_TRY_ASSIGN(image, thelib::image::load_image(p.input_file));
  QM_TRY_ASSIGN(model_path, find_rmbg_model());
  QM_TRY_ASSIGN(removed, thelib::image_rmbg::remove_background(image, model_path));
  // Whatever extension was asked for, the file written is a PNG named with ".png".
  QM_TRY_ASSIGN(written, thelib::image::save_image_with_png(removed, p.actual_output_file));
  return CommandResult::file_written(written);
}

}  // namespace commands::image_cmd
