#include "thelib/platform/shell.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

#include "thelib/errors.h"
#include "thelib/log.h"
#include "thelib/platform/process.h"
#include "thelib/text/json.h"
#include "thelib/text/strings.h"

namespace thelib::shell {
namespace {

constexpr const char* kLog = "project::thelib::shell";

struct Pipe {
  int read = -1;
  int write = -1;
  ~Pipe() {
    if (read >= 0) ::close(read);
    if (write >= 0) ::close(write);
  }
};

std::string describe_status(int status) {
  if (WIFEXITED(status)) return fmt::format("exit status: {}", WEXITSTATUS(status));
  if (WIFSIGNALED(status)) return fmt::format("signal: {}", WTERMSIG(status));
  return fmt::format("status: {}", status);
}

}  // namespace

std::string debug_args(const std::vector<std::string>& arguments) { return json::debug_quote_list(arguments); }

Result<std::string> exec_command(const std::string& program, const std::vector<std::string>& arguments) {
  LOG_DEBUG(kLog, "exec command: {}, args: {}", program, debug_args(arguments));
  Pipe out, err;
  int fds[2];
  // Close-on-exec so that no other child inherits these pipes and keeps them open.
  if (::pipe2(fds, O_CLOEXEC) != 0) return fail(last_sys_error_text());
  out.read = fds[0], out.write = fds[1];
  if (::pipe2(fds, O_CLOEXEC) != 0) return fail(last_sys_error_text());
  err.read = fds[0], err.write = fds[1];

  auto started = process::spawn({.program = program,
                                 .arguments = arguments,
                                 .search_path = program.find('/') == std::string::npos,
                                 .stdout_fd = out.write,
                                 .stderr_fd = err.write});
  if (!started) return std::move(started).take_error();
  const pid_t pid = *started;
  ::close(out.write), out.write = -1;
  ::close(err.write), err.write = -1;
  ::fcntl(out.read, F_SETFL, O_NONBLOCK);
  ::fcntl(err.read, F_SETFL, O_NONBLOCK);

  std::string stdout_bytes, stderr_bytes;
  bool out_open = true, err_open = true;
  int status = 0;
  bool exited = false;
  while (!exited) {
    pollfd pfds[2];
    int n = 0;
    if (out_open) pfds[n++] = {out.read, POLLIN, 0};
    if (err_open) pfds[n++] = {err.read, POLLIN, 0};
    if (n > 0) {
      // A short wait: the pipes can stay open after the child's exit when a grandchild holds them.
      ::poll(pfds, static_cast<nfds_t>(n), 50);
      if (out_open) out_open = process::read_available(out.read, stdout_bytes);
      if (err_open) err_open = process::read_available(err.read, stderr_bytes);
    }
    pid_t w = ::waitpid(pid, &status, (out_open || err_open) ? WNOHANG : 0);
    if (w == pid) exited = true;
    else if (w < 0 && errno != EINTR) return fail(last_sys_error_text());
  }
  // What the child left in the pipes; never waits for a grandchild.
  if (out_open) process::read_available(out.read, stdout_bytes);
  if (err_open) process::read_available(err.read, stderr_bytes);

  LOG_DEBUG(kLog, "exec command output: {}, stdout: {}, stderr: {}", describe_status(status),
            json::debug_quote(stdout_bytes), json::debug_quote(stderr_bytes));
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    std::string text(trim_unicode(utf8_lossy(stderr_bytes)));
    LOG_ERROR(kLog, "exec command failed: {}", text);
    return fail(text);
  }
  std::string text(trim_unicode(utf8_lossy(stdout_bytes)));
  LOG_DEBUG(kLog, "exec command success: {}", text);
  return text;
}

}  // namespace thelib::shell
