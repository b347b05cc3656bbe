// The application's side of SVG rendering: the drawing is made by the render helper program, so
// that no drawing can crash or exhaust the application (the SVG library can panic or allocate
// without bound on hostile input, and no check of the input can foresee every way).
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <mutex>

#include <fmt/format.h>

#include "thelib/bytes.h"
#include "thelib/errors.h"
#include "thelib/platform/process.h"
#include "thelib/svg/svg.h"

namespace thelib::svg {
namespace {

std::atomic<std::int64_t> g_test_time_limit_ms{0};
std::atomic<std::uint64_t> g_test_memory_budget{0};

std::chrono::milliseconds time_limit() {
  const std::int64_t ms = g_test_time_limit_ms.load();
  return ms > 0 ? std::chrono::milliseconds(ms) : std::chrono::milliseconds(kRenderTimeLimit);
}

std::uint64_t memory_budget() {
  const std::uint64_t bytes = g_test_memory_budget.load();
  return bytes > 0 ? bytes : kRenderMemoryBudget;
}

// What the helper's standard error may hold: enough to tell how it ended.
constexpr std::size_t kMaxDiagnostics = 64 * 1024;

// The helper as opened: an update that exchanges the install folder and removes the old one
// leaves this descriptor naming the helper that belongs to the running program.
struct Helper {
  int fd = -1;
  std::string path;
};

std::mutex g_helper_mutex;
Helper g_helper;

// The helper's path and the path that executes the opened file; opens the helper unless it is open.
Result<std::pair<std::string, std::string>> helper_program() {
  const std::lock_guard lock(g_helper_mutex);
  if (g_helper.fd < 0) {
    auto exe = process::current_exe();
    if (!exe) return fail(exe.error());
    g_helper.path = (std::filesystem::path(*exe).parent_path() / kRenderHelperName).string();
    // A reference to the file, not an open file: executing it needs no more.
    g_helper.fd = ::open(g_helper.path.c_str(), O_PATH | O_CLOEXEC);
    if (g_helper.fd < 0) return fail("Failed to start the SVG renderer " + g_helper.path + ": " + last_sys_error_text());
  }
  return std::pair{g_helper.path, "/proc/self/fd/" + std::to_string(g_helper.fd)};
}

// The places among the helpers: the number drawing, and the tickets that make waiting drawings
// take their turns in the order they came. A semaphore would let a drawing that just arrived (or
// just finished) take a place ahead of those already waiting, which then can wait on for as long
// as new drawings keep coming.
struct Places {
  std::mutex mutex;
  std::condition_variable changed;
  std::uint64_t tickets = 0;   // handed out
  std::uint64_t admitted = 0;  // tickets whose holders have had their turn
  unsigned drawing = 0;
};

Places& places() {
  static auto* p = new Places();  // drawings on other threads may outlive static destruction
  return *p;
}

std::string abnormal_end(int status, const std::string& diagnostics) {
  // What Rust, GLib and the C++ runtime print before aborting when an allocation fails under the
  // helper's address-space limit.
  if (diagnostics.find("memory allocation") != std::string::npos || diagnostics.find("failed to allocate") != std::string::npos ||
      diagnostics.find("bad_alloc") != std::string::npos)
    return std::string(kNeedsTooMuchMemory);
  if (WIFSIGNALED(status)) {
    const char* name = ::sigdescr_np(WTERMSIG(status));  // unlike strsignal, safe beside other threads
    return fmt::format("SVG rendering failed: the renderer ended abnormally ({})",
                       name ? name : fmt::format("signal {}", WTERMSIG(status)));
  }
  return fmt::format("SVG rendering failed: the renderer ended abnormally (exit status {})", WEXITSTATUS(status));
}

}  // namespace

RenderPlace::RenderPlace() {
  Places& p = places();
  std::unique_lock lock(p.mutex);
  const std::uint64_t ticket = p.tickets++;
  p.changed.wait(lock, [&] { return p.admitted == ticket && p.drawing < kMaxConcurrentRenders; });
  ++p.admitted;
  ++p.drawing;
  lock.unlock();
  // The next ticket may find a free place too.
  p.changed.notify_all();
}

RenderPlace::~RenderPlace() {
  Places& p = places();
  {
    const std::lock_guard lock(p.mutex);
    --p.drawing;
  }
  p.changed.notify_all();
}

std::size_t RenderPlace::waiting() {
  Places& p = places();
  const std::lock_guard lock(p.mutex);
  return static_cast<std::size_t>(p.tickets - p.admitted);
}

void set_render_time_limit_for_tests(std::chrono::milliseconds limit) { g_test_time_limit_ms = limit.count(); }
void set_render_memory_budget_for_tests(std::uint64_t bytes) { g_test_memory_budget = bytes; }

Status open_render_helper() {
  QM_TRY(helper_program());
  return {};
}

Result<RenderedPng> svg_to_png(std::string_view svg_text, std::uint32_t width, std::uint32_t height) {
  QM_TRY_ASSIGN(helper, helper_program());
  const RenderPlace place;
  const auto limit = time_limit();
  auto done = process::run({.launch = {.program = helper.second,
                                       .name = kRenderHelperName,
                                       .arguments = {std::to_string(width), std::to_string(height)}},
                            .input = svg_text,
                            .time_limit = limit,
                            .keep_errors = kMaxDiagnostics,
                            .max_resident = memory_budget()});
  if (!done) return fail("Failed to start the SVG renderer " + helper.first + ": " + done.error());
  if (done->stopped == process::Stopped::time_limit)
    return fail(fmt::format("SVG rendering was stopped after {:g} seconds", static_cast<double>(limit.count()) / 1000.0));
  if (done->stopped == process::Stopped::memory_limit) return fail(std::string(kNeedsTooMuchMemory));
  const int status = done->status;
  std::string& out = done->out;
  if (WIFEXITED(status) && WEXITSTATUS(status) == 1 && !out.empty()) return fail(std::move(out));
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return fail(abnormal_end(status, done->err));
  // A PNG opens with its 8-byte signature and the IHDR chunk, whose data starts with the size.
  if (out.size() < 24 || out.compare(0, 8, "\x89PNG\r\n\x1a\n") != 0 || out.compare(12, 4, "IHDR") != 0)
    return fail("SVG rendering failed: the renderer answered no PNG image");
  const auto* header = reinterpret_cast<const std::uint8_t*>(out.data());
  const std::uint32_t w = be32(header + 16), h = be32(header + 20);
  return RenderedPng{std::move(out), w, h};
}

}  // namespace thelib::svg
