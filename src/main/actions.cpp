/*
 * Turns an action call from the page into a JSON reply text. route parses the parameter text and
 * passes it to dispatch, which answers the logging and status actions itself, reloads tool or
 * file-function packages for the two load actions, and hands every other name to the command
 * router. A failure is logged where it happens, logged again by route with the raw parameter text,
 * and then returned as the call's error.
 */
#include "main/actions.h"

#include "commands/command_router.h"
#include "functions/file/read.h"
#include "functions/tool/read.h"
#include "thelib/log.h"
#include "thelib/text/json.h"

namespace entry::actions {
namespace {

constexpr const char* kLog = "project::app::actions";
using thelib::json::Json;

thelib::Result<std::string> dispatch(const std::string& action, const Json& params) {
  if (action == "log.info") {
    LOG_INFO(kLog, "log.info: {}", thelib::json::debug(params));
    return std::string("{}");
  }
  if (action == "log.error") {
    LOG_ERROR(kLog, "log.error: {}", thelib::json::debug(params));
    return std::string("{}");
  }
  if (action == "open.dev_tools") return std::string("{}");
  if (action == "is.dev") return std::string("false");
  // This is set only by the two load actions; the router branch returns before it is read.
  thelib::Status reloaded;
  if (action == "load.tools") reloaded = functions::tool::read::load_tools();
  else if (action == "load.file.functions") reloaded = functions::file::read::load_functions();
  else {
    auto result = commands::command_router::route(action, params);
    if (!result) {
      LOG_ERROR(kLog, "Failed do action `{}`: {}", action, result.error());
      return std::move(result).take_error();
    }
    // A routed command's result becomes JSON text, while a successful load answers with the JSON
    // string "ok" instead.
    return thelib::json::to_text(result->to_json());
  }
  if (!reloaded) {
    LOG_ERROR(kLog, "Failed do action `{}`: {}", action, reloaded.error());
    return std::move(reloaded).take_error();
  }
  return std::string("\"ok\"");
}

}  // namespace

thelib::Result<std::string> route(const std::string& action, const std::string& params_text) {
  LOG_INFO("project", "CALL ACTION: action: {}, params: {}", action, params_text);
  auto params = thelib::json::parse(params_text);
  // Parameter text that is not JSON fails before any action runs, so even log.info needs valid
  // JSON such as "{}".
  thelib::Result<std::string> result =
      params ? dispatch(action, *params) : thelib::fail("Failed to unpack action_params: " + params.error());
  if (!result)
    LOG_ERROR("project", "Failed to call action: {}, params: {}, error: {}", action, params_text, result.error());
  return result;
}

}  // namespace entry::actions
