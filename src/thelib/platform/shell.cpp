/*
 * Runs an external program to its end through process::run and turns its exit into a result. A
 * zero exit answers its standard output, and any other ending fails with its standard error; each
 * is decoded lossily as UTF-8 and trimmed.
 */
#include "thelib/platform/shell.h"

#include <sys/wait.h>

#include "thelib/log.h"
#include "thelib/platform/process.h"
#include "thelib/text/json.h"
#include "thelib/text/strings.h"

namespace thelib::shell {
namespace {

constexpr const char* kLog = "project::thelib::shell";

// Text for the debug log: an exit code, a terminating signal, or the raw status.
std::string describe_status(int status) {
  if (WIFEXITED(status)) return fmt::format("exit status: {}", WEXITSTATUS(status));
  if (WIFSIGNALED(status)) return fmt::format("signal: {}", WTERMSIG(status));
  return fmt::format("status: {}", status);
}

}  // namespace

std::string debug_args(const std::vector<std::string>& arguments) { return json::debug_quote_list(arguments); }

Result<std::string> exec_command(const std::string& program, const std::vector<std::string>& arguments) {
  LOG_DEBUG(kLog, "exec command: {}, args: {}", program, debug_args(arguments));
  QM_TRY_ASSIGN(done, process::run({.launch = {.program = program,
                                               .arguments = arguments,
                                               .search_path = program.find('/') == std::string::npos}}));
  LOG_DEBUG(kLog, "exec command output: {}, stdout: {}, stderr: {}", describe_status(done.status),
            json::debug_quote(done.out), json::debug_quote(done.err));
  // A child killed by a signal counts as a failure too.
  if (!WIFEXITED(done.status) || WEXITSTATUS(done.status) != 0) {
    std::string text(trim_unicode(utf8_lossy(done.err)));
    LOG_ERROR(kLog, "exec command failed: {}", text);
    return fail(text);
  }
  std::string text(trim_unicode(utf8_lossy(done.out)));
  LOG_DEBUG(kLog, "exec command success: {}", text);
  return text;
}

}  // namespace thelib::shell
