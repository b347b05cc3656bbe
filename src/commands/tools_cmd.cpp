/*
 * Answers the tool commands from the tool data copied by functions::tool::read, and checks model
 * files. check_model_file is shared by check_model and by the mock execution of model tools. The
 * image_rmbg tool's model is loaded by that tool's own check; any other path only has to exist.
 * error_result builds a result with status "error", which the caller receives as a result rather
 * than a failure.
 */
#include "commands/tools_cmd.h"

#include <algorithm>
#include <filesystem>

#include "functions/tool/read.h"
#include "rmbg/image_rmbg.h"

namespace commands::tools_cmd {
namespace {

// A model file counts only when it loads the way its function loads it; for a model this build
// does not run, being there is all that can be known, and a file or a folder is there.
thelib::Status check_model_file(const std::string& tool_id, const std::string& path) {
  if (tool_id == thelib::image_rmbg::kToolId) return thelib::image_rmbg::check_model(path);
  std::error_code ec;
  // An error while checking counts as absent.
  if (!std::filesystem::exists(path, ec)) return thelib::fail("No model file at " + path);
  return {};
}

CommandResult error_result(std::string message) {
  CommandResult result;
  result.status = "error";
  result.message = std::move(message);
  return result;
}

}  // namespace

CommandOutcome model_tool_mock_command_execution(const std::string& tool_id, const std::string& model_path,
                                                 const Json& params) {
  const Json* arguments = utils::find_param(params, "arguments");
  // Missing, non-array or empty arguments answer an error result, not a failure.
  if (!arguments || !arguments->is_array() || arguments->empty()) return error_result("No arguments provided.");
  const Json& first = arguments->front();
  const bool version_question = first == Json("--version") || first == Json("-v");
  // Only the first argument is looked at; the rest are ignored.
  if (!version_question) return CommandResult::with_content(Json());
  if (auto loads = check_model_file(tool_id, model_path); !loads) return error_result("The model file does not load: " + loads.error());
  return CommandResult::with_content("is_exists");
}

CommandOutcome check_model(const Json& params) {
  QM_TRY_ASSIGN(id, utils::get_string_val_from_params({"tool_name", "name"}, params));
  QM_TRY_ASSIGN(path, utils::get_string_val_from_params({"input_file"}, params));
  QM_TRY(check_model_file(id, path));
  return CommandResult::with_content(true);
}

CommandOutcome get_tools(const Json&) {
  QM_TRY_ASSIGN(tools, functions::tool::read::copy_tool_functions());
  std::vector<std::string> exe_names, model_names;
  Json items = Json::object();
  // Tools of any other func_type appear only in items.
  for (const auto& [id, tool] : tools) {
    if (tool.func_type == "tool.exe") exe_names.push_back(id);
    else if (tool.func_type == "tool.model") model_names.push_back(id);
    items[id] = tool.to_json();
  }
  // items is a JSON object, which keeps its keys sorted; the two name lists are sorted here to
  // match.
  std::sort(exe_names.begin(), exe_names.end());
  std::sort(model_names.begin(), model_names.end());
  return CommandResult::with_content({{"exe_names", exe_names}, {"items", std::move(items)}, {"model_names", model_names}});
}

CommandOutcome get_tool_bin_path(const Json& params) {
  QM_TRY_ASSIGN(id, utils::get_string_val_from_params({"tool_name", "name"}, params));
  QM_TRY_ASSIGN(tools, functions::tool::read::copy_tool_functions());
  // An unknown name answers an error result rather than a failure.
  if (auto it = tools.find(id); it != tools.end()) return CommandResult::with_content(it->second.bin_path);
  return error_result("Tool `" + id + "` not found.");
}

}  // namespace commands::tools_cmd
