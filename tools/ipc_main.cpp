// quillmarsh-ipc: calls the window's IPC handler from the command line, for tests and benchmarks.
//   quillmarsh-ipc config_call SCOPE ACTION PARAMS
//   quillmarsh-ipc action_call ACTION PARAMS
//   quillmarsh-ipc file_function_command_invoke COMMAND PARAMS
//   quillmarsh-ipc batch   (one JSON array [channel, arg1, arg2(, arg3)] per line on standard input)
#include <cstdio>
#include <future>
#include <iostream>
#include <string>
#include <vector>

#include "main/invoke_handler.h"
#include "main/startup.h"
#include "thelib/text/json.h"
#include "thelib/platform/sys.h"

namespace {

using Json = nlohmann::json;

// Wraps the positional arguments in the JSON object the channel expects and passes it to
// `app_invoke_handler`. It then blocks until the handler's callback supplies the result. Any other
// channel goes through with an empty object, and the handler decides whether it knows that
// channel.
thelib::Result<std::string> call(const std::string& channel, const std::vector<std::string>& args) {
  Json object = Json::object();
  if (channel == "config_call") {
    if (args.size() != 3) return thelib::fail("config_call takes SCOPE ACTION PARAMS");
    // PARAMS is passed on as a JSON string, not parsed into an object.
    object = {{"scope", args[0]}, {"action", args[1]}, {"params", args[2]}};
  } else if (channel == "action_call") {
    if (args.size() != 2) return thelib::fail("action_call takes ACTION PARAMS");
    object = {{"action", args[0]}, {"params", args[1]}};
  } else if (channel == "file_function_command_invoke") {
    if (args.size() != 2) return thelib::fail("file_function_command_invoke takes COMMAND PARAMS");
    object = {{"command", args[0]}, {"params", args[1]}};
  }
  // The future waits whether the handler calls back at once or later from another thread.
  std::promise<thelib::Result<std::string>> promise;
  auto future = promise.get_future();
  bool handled = entry::app_invoke_handler(channel, object, [&promise](thelib::Result<std::string> r) {
    promise.set_value(std::move(r));
  });
  // When the handler declines the channel, no callback is awaited.
  if (!handled) return thelib::fail("command " + channel + " not found");
  return future.get();
}

// Answers each non-empty input line with exactly one output line, {"ok": result} or {"err": text}.
// It flushes after each line so a driving process can read each reply before writing the next
// line. Blank lines get no reply.
int run_batch() {
  std::string line;
  while (std::getline(std::cin, line)) {
    if (line.empty()) continue;
    Json out;
    auto parsed = thelib::json::parse(line);
    // For example, ["action_call","save","{}"] becomes call("action_call", {"save","{}"}).
    if (!parsed || !parsed->is_array() || parsed->empty() || !(*parsed)[0].is_string()) {
      out = {{"err", "a batch line is a JSON array [channel, args...]"}};
    } else {
      std::vector<std::string> args;
      bool texts = true;
      for (std::size_t i = 1; i < parsed->size(); ++i) {
        // One non-text argument turns the whole line into an error; the remaining elements are
        // still scanned but their values are discarded.
        if (!(*parsed)[i].is_string()) texts = false;
        else args.push_back((*parsed)[i].get<std::string>());
      }
      auto result = texts ? call((*parsed)[0].get<std::string>(), args) : thelib::fail("arguments must be texts");
      out = result ? Json{{"ok", *result}} : Json{{"err", result.error()}};
    }
    std::cout << thelib::json::to_text(out) << '\n' << std::flush;
  }
  return 0;
}

}  // namespace

// Exit code 2 means a usage or environment failure, 1 a failed call, and 0 success with the result
// on standard output.
int main(int argc, char** argv) {
  if (argc < 2) {
    std::cerr << "usage: quillmarsh-ipc config_call|action_call|file_function_command_invoke ARGS... | batch\n";
    return 2;
  }
  // The harness environment is applied before the core starts.
  if (auto release = entry::apply_harness_release_environment(); !release) {
    std::cerr << "quillmarsh-ipc: " << release.error() << '\n';
    return 2;
  }
  entry::start_core("quillmarsh-ipc", thelib::sys::kPackageVersion);
  entry::store_app_version(thelib::sys::kPackageVersion);
  const std::string channel = argv[1];
  // In batch mode, any further command-line arguments are ignored.
  if (channel == "batch") return run_batch();
  auto result = call(channel, std::vector<std::string>(argv + 2, argv + argc));
  if (!result) {
    std::cerr << result.error() << '\n';
    return 1;
  }
  std::cout << *result << '\n';
  return 0;
}
