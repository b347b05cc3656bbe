#include "commands/image_cmd.h"

#include "thelib/image/image.h"

namespace commands::image_cmd {

CommandOutcome png_optimize(const Json& params) {
  QM_TRY_ASSIGN(p, utils::parse_file_conversion_params(params));
  // No extension test: whatever the input is called, the optimiser decides whether it is a PNG.
  QM_TRY_ASSIGN(written, thelib::image::png_optimize(p.input_file, p.actual_output_file));
  CommandResult result;
  result.add_output_path(written);
  result.content = written;
  return result;
}

}  // namespace commands::image_cmd
