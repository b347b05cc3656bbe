/*
 * Handles the core's three IPC commands. config_call is answered on the calling thread, while
 * action_call and file_function_command_invoke go to run_async, which answers from a runtime task.
 * Every body runs inside guarded, so an exception becomes an error reply. Arguments are read with
 * text_arg, which accepts only string members of a JSON object.
 */
#include "main/invoke_handler.h"

#include <exception>
#include <memory>
#include <optional>

#include "config/caller.h"
#include "main/actions.h"
#include "main/command_caller.h"
#include "thelib/log.h"
#include "thelib/runtime.h"

namespace entry {
namespace {

// Returns nothing when args is not an object, lacks the key, or holds a non-string there; for
// example, {"params": 3} gives nothing for "params".
std::optional<std::string> text_arg(const nlohmann::json& args, const char* key) {
  if (!args.is_object()) return std::nullopt;
  auto it = args.find(key);
  if (it == args.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

// No exception leaves an IPC call: it becomes the call's error text.
template <class F>
thelib::Result<std::string> guarded(F&& body) {
  try {
    return body();
  } catch (const std::exception& e) {
    LOG_ERROR("project", "IPC call failed: {}", e.what());
    return thelib::fail(std::string("Internal error: ") + e.what());
  } catch (...) {
    LOG_ERROR("project", "IPC call failed with an unknown exception");
    return thelib::fail("Internal error");
  }
}

void run_async(const std::string& command, const nlohmann::json& args, const char* name_key, Reply reply) {
  // Shared: the task answers the call, unless it never starts, and then this call does.
  auto answer = std::make_shared<Reply>(std::move(reply));
  // command and args are captured by copy because the task may run after this call returns;
  // name_key is one of the string literals passed by app_invoke_handler.
  auto started = thelib::runtime::spawn([command, args, name_key, answer] {
    const Reply& reply = *answer;
    reply(guarded([&]() -> thelib::Result<std::string> {
      auto name = text_arg(args, name_key);
      if (!name) return thelib::fail(missing_argument_text(command, name_key));
      auto params = text_arg(args, "params");
      if (!params) return thelib::fail(missing_argument_text(command, "params"));
      return command == "action_call" ? entry::actions::route(*name, *params)
                                      : entry::command_caller::call_command(*name, *params);
    }));
  });
  // spawn failed, so the task will never run; the reply is answered here with the spawn error,
  // which keeps the answer to exactly one.
  if (!started) (*answer)(std::move(started).take_error());
}

}  // namespace

std::string missing_argument_text(const std::string& command, const char* key) {
  return "invalid args `" + std::string(key) + "` for command `" + command + "`: a text is required";
}

bool app_invoke_handler(const std::string& command, const nlohmann::json& args, Reply reply) {
  if (command == "config_call") {
    reply(guarded([&]() -> thelib::Result<std::string> {
      for (const char* key : {"scope", "action", "params"})
        if (!text_arg(args, key)) return thelib::fail(missing_argument_text(command, key));
      // The three values were checked above, so each dereference here finds a string.
      return config::caller::route(*text_arg(args, "scope"), *text_arg(args, "action"), *text_arg(args, "params"));
    }));
    return true;
  }
  if (command == "action_call") {
    run_async(command, args, "action", std::move(reply));
    return true;
  }
  if (command == "file_function_command_invoke") {
    run_async(command, args, "command", std::move(reply));
    return true;
  }
  return false;
}

}  // namespace entry
