// Feeds the action dispatcher and the worker command caller with arbitrary names and parameter
// texts. Input: a selector byte, then "<name>\n<params>".
//
// Only commands that change nothing outside the fuzzer's own folders are reachable: a random
// name could otherwise run a program ("shell.rm") or delete files.
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>

#include <unistd.h>

#include "app/actions.h"
#include "thelib/log.h"
#include "functions/command_caller.h"

namespace {

constexpr std::string_view kSafeNames[] = {
    "is.dev", "open.dev_tools", "log.info", "log.error", "load.tools", "load.file.functions",
    "path.exists", "path.join", "path.split", "path.parse_for_task", "path.relative.with_home_dir",
    "path.absolute.with_home_dir", "text.replace", "text.replace_words", "text.regex.extract",
    "text.regex.find_all", "text.regex.match", "text.split", "text.datetime.split", "array.get",
    "semver.compare", "env.platform", "env.arch", "file.get_name", "file.get_extension",
    "i18n.load.languages", "i18n.load.translation", "template.list_templates", "unknown.command", ""};

bool safe(std::string_view name) {
  for (auto n : kSafeNames)
    if (n == name) return true;
  return false;
}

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
  const std::size_t pick = data[0] % (std::size(kSafeNames) + 1);
  if (pick < std::size(kSafeNames)) name = std::string(kSafeNames[pick]);
  const bool shell_guarded = name.rfind("shell.", 0) == 0 && name != "shell.xattr";
  if (!safe(name) && !shell_guarded) name = "fuzz." + name;
  if (!shell_guarded) (void)app::actions::route(name, params);
  (void)functions::file::command_caller::call_command(name, params);
  return 0;
}
