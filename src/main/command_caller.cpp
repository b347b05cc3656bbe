/*
 * Runs a command for a file-function package's worker script. call_command logs the call. call
 * rejects an empty name and every shell.* command other than shell.xattr, parses the parameter
 * text as JSON, and forwards it to the command router, whose result comes back as JSON text. Both
 * layers log a failure before returning it as the call's error.
 */
#include "main/command_caller.h"

#include "commands/command_router.h"
#include "thelib/log.h"
#include "thelib/text/json.h"

namespace entry::command_caller {
namespace {

constexpr const char* kLog = "project::functions::file::command_caller";

thelib::Result<std::string> call(const std::string& command, const std::string& params_text) {
  LOG_DEBUG(kLog, "file function's command caller route: {}, args: {}", command, params_text);
  if (command.empty()) return thelib::fail("file function's command caller name is empty");
  // A worker script may run exactly one shell program: xattr.
  if (command.size() >= 6 && command.compare(0, 6, "shell.") == 0 && command != "shell.xattr")
    return thelib::fail("shell command is not allowed");
  // The name checks run before parsing, so a refused shell command fails even when its parameters
  // do not parse.
  auto params = thelib::json::parse(params_text);
  if (!params) return thelib::fail("Failed to unpack command_params: " + params.error());
  auto result = commands::command_router::route(command, *params);
  if (!result) {
    LOG_ERROR(kLog, "Failed do file function's command caller: {}, args: {}, error: {}", command, params_text,
              result.error());
    return std::move(result).take_error();
  }
  return thelib::json::to_text(result->to_json());
}

}  // namespace

thelib::Result<std::string> call_command(const std::string& command, const std::string& params_text) {
  LOG_INFO("project", "CALL FILE COMMAND: command: {}, params: {}", command, params_text);
  auto result = call(command, params_text);
  if (!result)
    LOG_ERROR("project", "Failed to call command: {}, params: {}, error: {}", command, params_text, result.error());
  return result;
}

}  // namespace entry::command_caller
