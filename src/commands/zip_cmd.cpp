#include "commands/zip_cmd.h"

#include "thelib/archive/compress.h"

namespace commands::zip_cmd {

CommandOutcome unzip_file(const Json& params) {
  QM_TRY_ASSIGN(input, utils::get_string_val_from_params({"input_file", "input_path"}, params));
  QM_TRY_ASSIGN(output_dir, utils::get_string_val_from_params({"output_dir"}, params));
  QM_TRY(thelib::compress::unzip_to(input, output_dir));
  return CommandResult::file_written(output_dir, "File unzipped successfully");
}

}  // namespace commands::zip_cmd
