#pragma once
#include <string>

#include "functions/common/structures.h"

namespace functions::file {

using common::Json;

// A file-function package that passed validation.
struct FileFunction {
  std::string name;       // "file." and the folder name
  std::string func_type;  // always "file"
  common::FunctionProfile profile;
  common::FunctionMatches matches;
  Json variables;  // the form fields, null when absent
  std::string worker_file;
  std::string worker_utils_file;

  // Validates a parsed "config.json"; the error is the first failing check's message.
  static thelib::Result<FileFunction> create(const std::string& id, const Json& config, const std::string& worker_file,
                                             const std::string& worker_utils_file);
  Json to_json() const;
};

}  // namespace functions::file
