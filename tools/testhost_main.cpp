// quillmarsh-testhost: the application's page and IPC over HTTP on 127.0.0.1, for browser tests.
// Prints the page URL (with the random token) as its first line on standard output, then serves
// until SIGTERM or SIGINT.
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <iostream>

#include "main/compose.h"
#include "shell/app.h"
#include "shell/testhost.h"
#include "thelib/files/file_io.h"
#include "thelib/platform/sys.h"

namespace {
int g_stop_fd = -1;

void on_signal(int) {
  const char byte = 1;
  (void)!::write(g_stop_fd, &byte, 1);
}
}  // namespace

int main() {
  if (auto release = entry::apply_harness_release_environment(); !release) {
    std::cerr << "quillmarsh-testhost: " << release.error() << '\n';
    return 2;
  }
  entry::start_core("quillmarsh-testhost", thelib::sys::kPackageVersion);
  shell::AppBuilder builder = entry::assemble_app();
  auto context = shell::build_app_context();
  if (!context) {
    std::cerr << "the application context failed: " << context.error() << '\n';
    return 101;
  }
  // Tests sign their update archives with a key of their own and install into a scratch folder.
  auto& updater = context->plugins["updater"];
  if (const char* key = std::getenv("QUILLMARSH_UPDATER_PUBKEY"); key && *key) updater["pubkey"] = key;
  if (const char* dir = std::getenv("QUILLMARSH_INSTALL_DIR"); dir && *dir) updater["installDir"] = dir;
  auto host = shell::testhost::TestHost::start(std::move(*context), builder);
  if (!host) {
    std::cerr << "quillmarsh-testhost: " << host.error() << '\n';
    return 1;
  }
  g_stop_fd = (*host)->stop_fd();
  struct sigaction action {};
  action.sa_handler = on_signal;
  sigemptyset(&action.sa_mask);
  ::sigaction(SIGTERM, &action, nullptr);
  ::sigaction(SIGINT, &action, nullptr);
  std::cout << (*host)->page_url() << std::endl;
  (*host)->serve();
  // Calls still running on the runtime's threads may hold the host; end here without unwinding.
  thelib::remove_pending_files();
  std::_Exit(0);
}
