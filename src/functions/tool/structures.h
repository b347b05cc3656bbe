#pragma once
#include <string>
#include <vector>

#include "functions/common/structures.h"

namespace functions::tool {

using common::Json;

struct VersionRange {
  std::string min;
  std::string max;
};

// A tool package that passed validation: an external program ("tool.exe") or a model file
// ("tool.model").
struct ToolFunction {
  std::string name;       // "tool.exe." or "tool.model." and the folder name
  std::string func_type;  // from the config; not compared with the id's prefix
  common::FunctionProfile profile;
  common::FunctionMatches matches;
  std::string worker_file;
  std::string worker_utils_file;
  std::string bin_path;  // under the application-data folder, or a command name looked up in PATH
  std::vector<std::string> bin_version_args;
  VersionRange required_bin_version;
  Json installation;
  bool available = false;
  std::string version;

  static thelib::Result<ToolFunction> create(const std::string& id, const Json& config, const std::string& worker_file,
                                             const std::string& worker_utils_file);
  Json to_json() const;
};

}  // namespace functions::tool
