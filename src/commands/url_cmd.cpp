#include "commands/url_cmd.h"

#include "thelib/log.h"
#include "thelib/platform/desktop.h"
#include "thelib/text/json.h"

namespace commands::url_cmd {

CommandOutcome open_url(const Json& params) {
  QM_TRY_ASSIGN(url, utils::get_required_string(params, "url"));
  // An empty text would open the working folder; there is nothing the caller could mean by it.
  if (url.empty()) return thelib::fail("`url` must not be empty");
  auto opened = thelib::platform::open_with_default_handler(url);
  if (!opened) {
    // GIO's own texts ("Operation not supported") do not say what could not be opened.
    std::string text = "Failed to open " + thelib::json::debug_quote(url) + ": " + opened.error();
    LOG_ERROR("project::commands::url_cmd", "{}", text);
    return thelib::fail(std::move(text));
  }
  CommandResult result;
  result.content = url;
  return result;
}

}  // namespace commands::url_cmd
