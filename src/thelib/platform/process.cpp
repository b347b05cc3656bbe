/*
 * Creates child processes with posix_spawn and runs them to their end. spawn sets up the standard
 * descriptors and the session. run pipes both outputs and a socket for input, then loops over
 * poll: it feeds input, drains output and checks limits until waitpid reaps the child or a limit
 * kills it. resident_bytes serves the memory limit and read_available the draining. spawn_detached
 * forks twice so that the program it starts is not this process's child.
 */
#include "thelib/platform/process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdio>

#include "thelib/errors.h"
#include "thelib/fd.h"

extern char** environ;

namespace thelib::process {

// File actions redirect descriptors in the child. A given fd is dup2'd over 0, 1 or 2, and that
// copy stays open across exec even though the pipes are close-on-exec. Without stdin_fd or
// null_stdin, the child inherits this process's input.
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
  argv.push_back(const_cast<char*>(launch.name.empty() ? launch.program.c_str() : launch.name.c_str()));
  for (const auto& a : launch.arguments) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid = 0;
  const int rc = launch.search_path
                     ? ::posix_spawnp(&pid, launch.program.c_str(), &actions, &attr, argv.data(), environ)
                     : ::posix_spawn(&pid, launch.program.c_str(), &actions, &attr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  // posix_spawn answers the error number itself rather than setting errno.
  if (rc != 0) return fail(sys_error_text(rc));
  return pid;
}

namespace {

// Answers false with errno set when the pair cannot be made.
bool make_pair(Fd& parent, Fd& child, bool socket) {
  int fds[2];
  // Close-on-exec keeps these ends out of children; for a pipe, fds[0] is the read end that the
  // parent keeps.
  const int rc = socket ? ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) : ::pipe2(fds, O_CLOEXEC);
  if (rc != 0) return false;
  parent = Fd(fds[0]);
  child = Fd(fds[1]);
  return true;
}

// A descriptor that becomes readable when the child exits, so that the wait needs no timer; -1
// on kernels without one.
int exit_descriptor(pid_t pid) {
#ifdef SYS_pidfd_open
  // pidfd_open also answers -1 when it fails, which makes the loop poll every kExitPollMs instead.
  return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
#else
  return -1;
#endif
}

// How often a watched child's memory is read: what it can add between two looks stays small.
constexpr int kWatchIntervalMs = 10;
// How often the child's exit is looked for when no exit descriptor tells it.
constexpr int kExitPollMs = 50;

}  // namespace

Result<Finished> run(const Run& spec) {
  Fd out, out_child, err, err_child, in, in_child;
  if (!make_pair(out, out_child, false) || !make_pair(err, err_child, false) ||
      (spec.input && !make_pair(in, in_child, true)))
    return fail(last_sys_error_text());
  Launch launch = spec.launch;
  launch.stdout_fd = out_child.get();
  launch.stderr_fd = err_child.get();
  if (spec.input) launch.stdin_fd = in_child.get();
  QM_TRY_ASSIGN(pid, spawn(launch));
  // The parent drops its copies of the child's ends; otherwise the pipes would never read
  // end-of-file.
  out_child = Fd(), err_child = Fd(), in_child = Fd();
  ::fcntl(out.get(), F_SETFL, O_NONBLOCK);
  ::fcntl(err.get(), F_SETFL, O_NONBLOCK);
  const Fd exit_fd(exit_descriptor(pid));

  const bool timed = spec.time_limit.count() > 0;
  const auto deadline = std::chrono::steady_clock::now() + spec.time_limit;
  const std::string_view input = spec.input.value_or(std::string_view());
  std::size_t sent = 0;
  bool in_open = spec.input.has_value(), out_open = true, err_open = true;
  if (in_open && input.empty()) ::shutdown(in.get(), SHUT_WR), in_open = false;
  Finished done;
  // One byte past the limit is kept so that going over it shows: max_output 100 keeps up to 101
  // bytes, and 101 > 100 stops the child. SIZE_MAX is left alone so that it does not wrap to 0.
  const std::size_t out_cap = spec.max_output == SIZE_MAX ? SIZE_MAX : spec.max_output + 1;
  const auto read_outputs = [&] {
    if (out_open) out_open = read_available(out.get(), done.out, out_cap);
    if (err_open) err_open = read_available(err.get(), done.err, spec.keep_errors);
  };
  for (;;) {
    if (timed && std::chrono::steady_clock::now() >= deadline) done.stopped = Stopped::time_limit;
    else if (spec.max_resident > 0 && resident_bytes(pid) > spec.max_resident) done.stopped = Stopped::memory_limit;
    if (done.stopped != Stopped::no) break;

    int timeout = -1;
    // Folds each wake-up need into the smallest. Each is clamped to 0–1000 ms, so poll never
    // sleeps more than a second. With no need at all, -1 blocks until a descriptor is ready.
    const auto at_most = [&timeout](std::int64_t ms) {
      const int bounded = static_cast<int>(std::clamp<std::int64_t>(ms, 0, 1000));
      timeout = timeout < 0 ? bounded : std::min(timeout, bounded);
    };
    if (timed)
      at_most(std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count() + 1);
    if (spec.max_resident > 0) at_most(kWatchIntervalMs);
    if (exit_fd.get() < 0) at_most(kExitPollMs);
    pollfd fds[4];
    nfds_t n = 0;
    if (in_open) fds[n++] = {in.get(), POLLOUT, 0};
    if (out_open) fds[n++] = {out.get(), POLLIN, 0};
    if (err_open) fds[n++] = {err.get(), POLLIN, 0};
    if (exit_fd.get() >= 0) fds[n++] = {exit_fd.get(), POLLIN, 0};
    ::poll(fds, n, timeout);

    if (in_open) {
      // A socket, not a pipe: a child that ended early answers EPIPE here without a SIGPIPE.
      const ssize_t w = ::send(in.get(), input.data() + sent, input.size() - sent, MSG_NOSIGNAL | MSG_DONTWAIT);
      if (w > 0) sent += static_cast<std::size_t>(w);
      // Any error but a transient one ends the input, as does having sent all of it; the shutdown
      // gives the child end-of-file.
      if ((w < 0 && errno != EAGAIN && errno != EINTR) || sent == input.size()) {
        ::shutdown(in.get(), SHUT_WR);
        in_open = false;
      }
    }
    read_outputs();
    if (done.out.size() > spec.max_output) {
      done.stopped = Stopped::output_limit;
      break;
    }
    const pid_t w = ::waitpid(pid, &done.status, WNOHANG);
    if (w == pid) {
      // What the child left in the pipes; a grandchild holding them is not waited for.
      read_outputs();
      if (done.out.size() > spec.max_output) done.stopped = Stopped::output_limit;
      return done;
    }
    if (w < 0 && errno != EINTR) return fail(last_sys_error_text());
  }
  ::kill(spec.stop_group ? -pid : pid, SIGKILL);
  while (::waitpid(pid, &done.status, 0) < 0 && errno == EINTR) {
  }
  return done;
}

std::uint64_t resident_bytes(pid_t pid) {
  char path[40];
  std::snprintf(path, sizeof path, "/proc/%d/statm", static_cast<int>(pid));
  const Fd fd(::open(path, O_RDONLY | O_CLOEXEC));
  char text[128];
  const ssize_t n = fd.get() < 0 ? -1 : ::read(fd.get(), text, sizeof text - 1);
  if (n <= 0) return 0;
  // "size resident shared …", in pages.
  const char* begin = text;
  const char* end = begin + n;
  const char* space = std::find(begin, end, ' ');
  std::uint64_t pages = 0;
  // Skips the size field and parses the resident page count, which stops at the next space: "2500
  // 1200 ..." with 4096-byte pages answers 1200 × 4096 = 4915200.
  if (space == end || std::from_chars(space + 1, end, pages).ec != std::errc{}) return 0;
  return pages * static_cast<std::uint64_t>(::sysconf(_SC_PAGESIZE));
}

bool read_available(int fd, std::string& out, std::size_t cap) {
  char buf[65536];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n > 0) {
      // With cap 10, 8 bytes stored and 5 read, only 2 are appended; the loop still reads on.
      if (out.size() < cap) out.append(buf, std::min(static_cast<std::size_t>(n), cap - out.size()));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    // EAGAIN means drained for now and still open (true); 0 bytes is end-of-file, and any other
    // error also ends it (false).
    return n < 0 && errno == EAGAIN;
  }
}

Result<std::string> current_exe() {
  char buf[4096];
  ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n <= 0) return fail("Failed to get current exe path: " + last_sys_error_text());
  std::string path(buf, static_cast<std::size_t>(n));
  const std::string deleted = " (deleted)";
  // The kernel appends " (deleted)" to the link once the executable's file is removed or replaced;
  // cutting it off answers the path the program was started from.
  if (path.size() > deleted.size() && path.compare(path.size() - deleted.size(), deleted.size(), deleted) == 0)
    path.resize(path.size() - deleted.size());
  return path;
}

Status spawn_detached(const std::string& program) {
  // The pipe reports an exec failure of the grandchild; its close-on-exec end reads EOF on success.
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return fail("Failed to restart: " + last_sys_error_text());
  // argv is built before fork because the child may only make async-signal-safe calls.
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
  // End-of-file (n = 0) comes once every write end has closed: the parent's own, the intermediate
  // child's at its exit, and the grandchild's at a successful exec. A full int is the errno of a
  // failed exec or second fork.
  do n = ::read(fds[0], &err, sizeof err);
  while (n < 0 && errno == EINTR);
  ::close(fds[0]);
  if (n == static_cast<ssize_t>(sizeof err)) return fail("Failed to restart: " + sys_error_text(err));
  return {};
}

}  // namespace thelib::process
