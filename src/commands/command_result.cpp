/*
 * Serializes a command's answer as one JSON object keyed by its four fields.
 */
#include "commands/command_result.h"

namespace commands {

nlohmann::json CommandResult::to_json() const {
  return nlohmann::json{{"content", content}, {"message", message}, {"output_paths", output_paths}, {"status", status}};
}

}  // namespace commands
