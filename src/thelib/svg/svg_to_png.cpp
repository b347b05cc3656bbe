// The application's side of SVG rendering: the drawing is made by the render helper program, so
// that no drawing can crash or exhaust the application (the SVG library can panic or allocate
// without bound on hostile input, and no check of the input can foresee every way).
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <filesystem>

#include <fmt/format.h>

#include "thelib/bytes.h"
#include "thelib/errors.h"
#include "thelib/files/file_io.h"
#include "thelib/platform/process.h"
#include "thelib/svg/svg.h"

namespace thelib::svg {
namespace {

std::atomic<std::int64_t> g_test_time_limit_ms{0};

std::chrono::milliseconds time_limit() {
  const std::int64_t ms = g_test_time_limit_ms.load();
  return ms > 0 ? std::chrono::milliseconds(ms) : std::chrono::milliseconds(kRenderTimeLimit);
}

// What the helper's standard error may hold: enough to tell how it ended.
constexpr std::size_t kMaxDiagnostics = 64 * 1024;

struct Exchange {
  std::string out;
  std::string err;
  bool timed_out = false;
};

int remaining_ms(std::chrono::steady_clock::time_point deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
  return left.count() <= 0 ? 0 : static_cast<int>(std::min<std::int64_t>(left.count(), 1000));
}

// Writes the input and reads both outputs at once (either side may block the other otherwise),
// until the helper has closed its outputs or the deadline has passed.
Exchange exchange(int in, int out, int err, std::string_view input, std::chrono::steady_clock::time_point deadline) {
  Exchange ex;
  bool in_open = true, out_open = true, err_open = true;
  std::size_t sent = 0;
  if (input.empty()) ::shutdown(in, SHUT_WR), in_open = false;
  while (out_open || err_open) {
    if (std::chrono::steady_clock::now() >= deadline) {
      ex.timed_out = true;
      break;
    }
    pollfd fds[3];
    nfds_t n = 0;
    if (in_open) fds[n++] = {in, POLLOUT, 0};
    if (out_open) fds[n++] = {out, POLLIN, 0};
    if (err_open) fds[n++] = {err, POLLIN, 0};
    if (::poll(fds, n, remaining_ms(deadline)) < 0 && errno != EINTR) break;
    if (in_open) {
      // A socket, not a pipe: a helper that ended early answers EPIPE here without a SIGPIPE.
      const ssize_t w = ::send(in, input.data() + sent, input.size() - sent, MSG_NOSIGNAL | MSG_DONTWAIT);
      if (w > 0) sent += static_cast<std::size_t>(w);
      if ((w < 0 && errno != EAGAIN && errno != EINTR) || sent == input.size()) {
        ::shutdown(in, SHUT_WR);
        in_open = false;
      }
    }
    if (out_open) out_open = process::read_available(out, ex.out);
    if (err_open) err_open = process::read_available(err, ex.err, kMaxDiagnostics);
  }
  return ex;
}

// Waits for the helper's end until the deadline, then stops it.
int wait_for(pid_t pid, std::chrono::steady_clock::time_point deadline, bool& timed_out) {
  int status = 0;
  for (;;) {
    if (!timed_out && std::chrono::steady_clock::now() >= deadline) timed_out = true;
    if (timed_out) ::kill(pid, SIGKILL);
    const pid_t w = ::waitpid(pid, &status, timed_out ? 0 : WNOHANG);
    if (w == pid) return status;
    if (w < 0 && errno != EINTR) return 0;
    if (w == 0) ::poll(nullptr, 0, 5);
  }
}

std::string abnormal_end(int status, const std::string& diagnostics) {
  // What Rust, GLib and the C++ runtime print before aborting when an allocation fails under the
  // helper's limit.
  if (diagnostics.find("memory allocation") != std::string::npos || diagnostics.find("failed to allocate") != std::string::npos ||
      diagnostics.find("bad_alloc") != std::string::npos)
    return "SVG rendering was stopped: the drawing needs more memory than it may use";
  if (WIFSIGNALED(status)) {
    const char* name = ::sigdescr_np(WTERMSIG(status));  // unlike strsignal, safe beside other threads
    return fmt::format("SVG rendering failed: the renderer ended abnormally ({})",
                       name ? name : fmt::format("signal {}", WTERMSIG(status)));
  }
  return fmt::format("SVG rendering failed: the renderer ended abnormally (exit status {})", WEXITSTATUS(status));
}

}  // namespace

void set_render_time_limit_for_tests(std::chrono::milliseconds limit) { g_test_time_limit_ms = limit.count(); }

Result<RenderedPng> svg_to_png(std::string_view svg_text, std::uint32_t width, std::uint32_t height) {
  QM_TRY_ASSIGN(exe, process::current_exe());
  const std::string program = (std::filesystem::path(exe).parent_path() / kRenderHelperName).string();

  int sv[2], out[2], err[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0) return fail(last_sys_error_text());
  Fd in_parent(sv[0]), in_child(sv[1]);
  if (::pipe2(out, O_CLOEXEC) != 0) return fail(last_sys_error_text());
  Fd out_parent(out[0]), out_child(out[1]);
  if (::pipe2(err, O_CLOEXEC) != 0) return fail(last_sys_error_text());
  Fd err_parent(err[0]), err_child(err[1]);

  auto started = process::spawn({.program = program,
                                 .arguments = {std::to_string(width), std::to_string(height)},
                                 .stdin_fd = in_child.get(),
                                 .stdout_fd = out_child.get(),
                                 .stderr_fd = err_child.get()});
  if (!started) return fail("Failed to start the SVG renderer " + program + ": " + started.error());
  in_child = Fd(), out_child = Fd(), err_child = Fd();
  ::fcntl(out_parent.get(), F_SETFL, O_NONBLOCK);
  ::fcntl(err_parent.get(), F_SETFL, O_NONBLOCK);

  const auto limit = time_limit();
  const auto deadline = std::chrono::steady_clock::now() + limit;
  Exchange ex = exchange(in_parent.get(), out_parent.get(), err_parent.get(), svg_text, deadline);
  const int status = wait_for(*started, deadline, ex.timed_out);

  if (ex.timed_out)
    return fail(fmt::format("SVG rendering was stopped after {:g} seconds", static_cast<double>(limit.count()) / 1000.0));
  if (WIFEXITED(status) && WEXITSTATUS(status) == 1 && !ex.out.empty()) return fail(std::move(ex.out));
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return fail(abnormal_end(status, ex.err));
  // A PNG opens with its 8-byte signature and the IHDR chunk, whose data starts with the size.
  if (ex.out.size() < 24 || ex.out.compare(0, 8, "\x89PNG\r\n\x1a\n") != 0 || ex.out.compare(12, 4, "IHDR") != 0)
    return fail("SVG rendering failed: the renderer answered no PNG image");
  const auto* header = reinterpret_cast<const std::uint8_t*>(ex.out.data());
  const std::uint32_t w = be32(header + 16), h = be32(header + 20);
  return RenderedPng{std::move(ex.out), w, h};
}

}  // namespace thelib::svg
