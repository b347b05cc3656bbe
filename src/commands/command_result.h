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
  // The answer of a command that wrote a file or folder: its path is the output path.
  static CommandResult with_output(const std::string& path, nlohmann::json content) {
    CommandResult r = with_content(std::move(content));
    r.add_output_path(path);
    return r;
  }
  // As with_output, answering the path written as the content too.
  static CommandResult file_written(const std::string& path, std::string message = {}) {
    CommandResult r = with_output(path, path);
    r.message = std::move(message);
    return r;
  }
};

}  // namespace commands
