#pragma once
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace commands {

// The answer of every routed command.
struct CommandResult {
  std::string status = "ok";
  std::string message;
  std::vector<std::string> output_paths;
  nlohmann::json content;

  void add_output_path(const std::string& path) { output_paths.push_back(path); }
  nlohmann::json to_json() const;

  static CommandResult with_content(nlohmann::json content) {
    CommandResult r;
    r.content = std::move(content);
    return r;
  }
};

}  // namespace commands
