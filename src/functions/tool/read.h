#pragma once
#include <string>
#include <unordered_map>

#include "functions/tool/structures.h"
#include "thelib/poison.h"
#include "thelib/result.h"

namespace functions::tool::read {

using ToolFunctionMap = std::unordered_map<std::string, ToolFunction>;

// The loaded tools by id; empty until the front end asks for a load.
thelib::Guarded<ToolFunctionMap>& TOOL_FUNCTIONS();

// Clears TOOL_FUNCTIONS and loads the "executables", then the "models" category.
thelib::Status load_tools();
// Adds the packages of one category folder; `type` is the id prefix ("tool.exe", "tool.model").
thelib::Status load_tool_functions(const std::string& category, const std::string& type);

// A copy of the whole map, taken with the poisoned-lock retry, so no caller holds the lock for
// longer than the copy.
thelib::Result<ToolFunctionMap> copy_tool_functions();

thelib::Result<std::string> get_bin_path(const std::string& id);
// Whether the tool works: its version command runs ("tool.exe") or its file exists
// ("tool.model"). A success is remembered until the next load.
thelib::Result<bool> check_tool_available(const std::string& id);
// The program of a tool that works, else "Tool `<id>` not available, please install it first.".
thelib::Result<std::string> get_available_bin_path(const std::string& id);

}  // namespace functions::tool::read
