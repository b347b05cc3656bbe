// Feeds the action dispatcher and the worker command caller with arbitrary names and parameter
// texts. Input: a selector byte, then "<name>\n<params>".
//
// Only commands that change nothing outside the fuzzer's own folders are reachable: a random
// name could otherwise run a program ("shell.rm") or delete files. The router's table says which
// commands only read, in bounded time, what they are given.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include <unistd.h>

#include "commands/command_router.h"
#include "main/actions.h"
#include "main/command_caller.h"

namespace {

std::vector<std::string_view> safe_names() {
  std::vector<std::string_view> names(std::begin(entry::actions::kOwnActions), std::end(entry::actions::kOwnActions));
  std::vector<std::string_view> commands;
  for (const auto& [name, command] : commands::command_router::command_table())
    if (command.effects == 0) commands.push_back(name);
  // The table is unordered: sorted, the selector byte picks the same command on every run.
  std::sort(commands.begin(), commands.end());
  names.insert(names.end(), commands.begin(), commands.end());
  names.push_back("unknown.command");
  names.push_back("");
  return names;
}

const std::vector<std::string_view>& kSafeNames = *new std::vector<std::string_view>(safe_names());

bool safe(std::string_view name) { return std::find(kSafeNames.begin(), kSafeNames.end(), name) != kSafeNames.end(); }

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // Never the user's folders.
  const std::string root = std::filesystem::temp_directory_path() / ("quillmarsh-fuzz-" + std::to_string(::getpid()));
  std::filesystem::create_directories(root + "/home");
  ::setenv("HOME", (root + "/home").c_str(), 1);
  ::setenv("XDG_DATA_HOME", (root + "/data").c_str(), 1);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const std::string_view input(reinterpret_cast<const char*>(data) + 1, size - 1);
  const auto newline = input.find('\n');
  std::string name(input.substr(0, newline));
  const std::string params(newline == std::string_view::npos ? std::string_view() : input.substr(newline + 1));
  // The selector either picks a known command or keeps the fuzzed name when it is harmless.
  const std::size_t pick = data[0] % (kSafeNames.size() + 1);
  if (pick < kSafeNames.size()) name = std::string(kSafeNames[pick]);
  const bool shell_guarded = name.rfind("shell.", 0) == 0 && name != "shell.xattr";
  if (!safe(name) && !shell_guarded) name = "fuzz." + name;
  if (!shell_guarded) (void)entry::actions::route(name, params);
  (void)entry::command_caller::call_command(name, params);
  return 0;
}
