#include "commands/tools_cmd.h"

#include <algorithm>

#include "functions/tool/read.h"

namespace commands::tools_cmd {

CommandOutcome model_tool_mock_command_execution(const std::string&, const Json& params) {
  const Json* arguments = utils::find_param(params, "arguments");
  if (!arguments || !arguments->is_array() || arguments->empty()) {
    CommandResult result;
    result.status = "error";
    result.message = "No arguments provided.";
    return result;
  }
  const Json& first = arguments->front();
  const bool version_question = first == Json("--version") || first == Json("-v");
  return CommandResult::with_content(version_question ? Json("is_exists") : Json());
}

CommandOutcome get_tools(const Json&) {
  QM_TRY_ASSIGN(tools, functions::tool::read::copy_tool_functions());
  std::vector<std::string> exe_names, model_names;
  Json items = Json::object();
  for (const auto& [id, tool] : tools) {
    if (tool.func_type == "tool.exe") exe_names.push_back(id);
    else if (tool.func_type == "tool.model") model_names.push_back(id);
    items[id] = tool.to_json();
  }
  std::sort(exe_names.begin(), exe_names.end());
  std::sort(model_names.begin(), model_names.end());
  return CommandResult::with_content({{"exe_names", exe_names}, {"items", std::move(items)}, {"model_names", model_names}});
}

CommandOutcome get_tool_bin_path(const Json& params) {
  QM_TRY_ASSIGN(id, utils::get_string_val_from_params({"tool_name", "name"}, params));
  QM_TRY_ASSIGN(tools, functions::tool::read::copy_tool_functions());
  if (auto it = tools.find(id); it != tools.end()) return CommandResult::with_content(it->second.bin_path);
  CommandResult result;
  result.status = "error";
  result.message = "Tool `" + id + "` not found.";
  return result;
}

}  // namespace commands::tools_cmd
