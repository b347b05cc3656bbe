#pragma once
// The shell's command handler: the three IPC commands of the core.
#include <functional>
#include <string>

#include <nlohmann/json.hpp>

#include "thelib/result.h"

namespace entry {

// Receives the reply text, or the rejection text, exactly once; possibly on another thread.
using Reply = std::function<void(thelib::Result<std::string>)>;

// False when the command is not one of the core's ("not handled"); the shell then rejects it.
// config_call answers before returning; the other two answer from a runtime task.
bool app_invoke_handler(const std::string& command, const nlohmann::json& args, Reply reply);

// The shell's rejection for an argument that is missing or not a text.
std::string missing_argument_text(const std::string& command, const char* key);

}  // namespace entry
