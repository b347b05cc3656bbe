/*
 * Answers "http.download_file" by checking the URL, taking the output path from either of two
 * keys, collecting optional headers and passing them all to the download library, then reporting
 * the written file.
 */
#include "commands/http_cmd.h"

#include "thelib/net/download.h"

namespace commands::http_cmd {

CommandOutcome download_file(const Json& params) {
  const Json* url = utils::find_param(params, "url");
  if (!url || !url->is_string()) return thelib::fail("`url` is required");
  QM_TRY_ASSIGN(output, utils::get_string_val_from_params({"output_file", "output_path"}, params));
  const bool resuming = utils::is_true_param(params, "resume");
  thelib::download::Headers headers;
  if (const Json* given = utils::find_param(params, "headers"); given && given->is_object()) {
    // A header whose value is not a string is kept with an empty value rather than dropped.
    for (const auto& [name, value] : given->items()) headers[name] = value.is_string() ? value.get<std::string>() : "";
  }
  QM_TRY(thelib::download::download_file(url->get<std::string>(), output, resuming, headers));
  return CommandResult::file_written(output, "File downloaded successfully");
}

}  // namespace commands::http_cmd
