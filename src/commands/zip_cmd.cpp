/*
 * Unpacks an archive for the "zip.unzip_file" command. If either parameter is missing, the call
 * ends with its error before anything is unpacked. The reported folder is `into` when given, else
 * "output_dir".
 */
#include "commands/zip_cmd.h"

#include "thelib/archive/compress.h"

namespace commands::zip_cmd {

CommandOutcome unzip_file(const Json& params, const std::string& into) {
  QM_TRY_ASSIGN(input, utils::get_string_val_from_params({"input_file", "input_path"}, params));
  QM_TRY_ASSIGN(output_dir, utils::get_string_val_from_params({"output_dir"}, params));
  if (!into.empty()) {
    QM_TRY(thelib::compress::unzip_to(input, into, {.named_as = output_dir}));
    return CommandResult::file_written(into, "File unzipped successfully");
  }
  QM_TRY(thelib::compress::unzip_to(input, output_dir));
  return CommandResult::file_written(output_dir, "File unzipped successfully");
}

}  // namespace commands::zip_cmd
