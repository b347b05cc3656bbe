// The application: start-up facts, the shell assembled, the context built, then the window's event
// loop on the main thread until the window is gone.
#include <pthread.h>

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <optional>

#include "main/compose.h"
#include "shell/app.h"
#include "shell/context.h"
#include "shell/gtk_window.h"
#include "thelib/errors.h"

namespace {

constexpr std::size_t kContextStackSize = 8 * 1024 * 1024;

struct ContextJob {
  std::optional<thelib::Result<shell::AppContext>> result;
};

// The context's assembly is long straight-line code: it gets a thread with a large stack of its own.
void* build_context(void* data) {
  auto* job = static_cast<ContextJob*>(data);
  try {
    job->result.emplace(shell::build_app_context());
  } catch (const std::exception& e) {
    job->result.emplace(thelib::fail(e.what()));
  } catch (...) {
    job->result.emplace(thelib::fail("unknown exception"));
  }
  return nullptr;
}

}  // namespace

int main() {
  entry::import_login_shell_path();
  entry::start_core("WebKitGTK", shell::gtk::webkit_version());
  shell::AppBuilder builder = entry::assemble_app();

  ContextJob job;
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, kContextStackSize);
  pthread_t thread;
  if (int rc = pthread_create(&thread, &attr, &build_context, &job); rc != 0) {
    std::fprintf(stderr, "unable to create thread with 8MiB stack: %s\n", thelib::sys_error_text(rc).c_str());
    return 101;
  }
  pthread_attr_destroy(&attr);
  pthread_setname_np(thread, "app-context");
  pthread_join(thread, nullptr);
  if (!job.result || !*job.result) {
    std::fprintf(stderr, "the generated application context failed during its creation: %s\n",
                 job.result ? job.result->error().c_str() : "no result");
    return 101;
  }

  if (auto status = shell::gtk::run(builder, std::move(**job.result)); !status) {
    std::fprintf(stderr, "error while running the application: %s\n", status.error().c_str());
    return 101;
  }
  return 0;
}
