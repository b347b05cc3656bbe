#include "thelib/platform/process.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "thelib/errors.h"

extern char** environ;

namespace thelib::process {

Result<pid_t> spawn(const Launch& launch) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (launch.stdin_fd >= 0) posix_spawn_file_actions_adddup2(&actions, launch.stdin_fd, STDIN_FILENO);
  else if (launch.null_stdin) posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  if (launch.stdout_fd >= 0) posix_spawn_file_actions_adddup2(&actions, launch.stdout_fd, STDOUT_FILENO);
  else posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  if (launch.stderr_fd >= 0) posix_spawn_file_actions_adddup2(&actions, launch.stderr_fd, STDERR_FILENO);
  else posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  // Not merely a group of its own: started from a terminal, an interactive shell in a background
  // group stops itself (SIGTTIN) waiting for that terminal; without one it runs without job control.
  if (launch.new_session) posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID);
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(launch.program.c_str()));
  for (const auto& a : launch.arguments) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid = 0;
  const int rc = launch.search_path
                     ? ::posix_spawnp(&pid, launch.program.c_str(), &actions, &attr, argv.data(), environ)
                     : ::posix_spawn(&pid, launch.program.c_str(), &actions, &attr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  if (rc != 0) return fail(sys_error_text(rc));
  return pid;
}

bool read_available(int fd, std::string& out, std::size_t cap) {
  char buf[65536];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n > 0) {
      if (out.size() < cap) out.append(buf, std::min(static_cast<std::size_t>(n), cap - out.size()));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    return n < 0 && errno == EAGAIN;
  }
}

Result<std::string> current_exe() {
  char buf[4096];
  ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n <= 0) return fail("Failed to get current exe path: " + last_sys_error_text());
  std::string path(buf, static_cast<std::size_t>(n));
  const std::string deleted = " (deleted)";
  if (path.size() > deleted.size() && path.compare(path.size() - deleted.size(), deleted.size(), deleted) == 0)
    path.resize(path.size() - deleted.size());
  return path;
}

Status spawn_detached(const std::string& program) {
  // The pipe reports an exec failure of the grandchild; its close-on-exec end reads EOF on success.
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return fail("Failed to restart: " + last_sys_error_text());
  char* const argv[] = {const_cast<char*>(program.c_str()), nullptr};
  const pid_t child = ::fork();
  if (child < 0) {
    int err = errno;
    ::close(fds[0]);
    ::close(fds[1]);
    return fail("Failed to restart: " + sys_error_text(err));
  }
  if (child == 0) {
    // Only async-signal-safe calls between fork and exec.
    ::setsid();
    const pid_t grandchild = ::fork();
    if (grandchild == 0) {
      ::execv(program.c_str(), argv);
      int err = errno;
      (void)!::write(fds[1], &err, sizeof err);
      ::_exit(127);
    }
    if (grandchild < 0) {
      int err = errno;
      (void)!::write(fds[1], &err, sizeof err);
    }
    ::_exit(0);
  }
  ::close(fds[1]);
  int status = 0;
  while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  int err = 0;
  ssize_t n;
  do n = ::read(fds[0], &err, sizeof err);
  while (n < 0 && errno == EINTR);
  ::close(fds[0]);
  if (n == static_cast<ssize_t>(sizeof err)) return fail("Failed to restart: " + sys_error_text(err));
  return {};
}

}  // namespace thelib::process
