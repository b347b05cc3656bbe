#include "shell/app.h"

#include <errno.h>
#include <fcntl.h>
#include <glib.h>
#include <sys/random.h>
#include <sys/wait.h>
#include <unistd.h>

#include "thelib/errors.h"

namespace shell {

AppBuilder& AppBuilder::on_window_event(std::function<void(std::string_view, WindowEvent)> handler) {
  window_event = std::move(handler);
  return *this;
}

AppBuilder& AppBuilder::setup_hook(std::function<thelib::Status(App&)> hook) {
  setup = std::move(hook);
  return *this;
}

AppBuilder& AppBuilder::plugin(std::string name) {
  plugins.push_back(std::move(name));
  return *this;
}

AppBuilder& AppBuilder::invoke_handler(CoreHandler handler) {
  invoke = std::move(handler);
  return *this;
}

thelib::Status AppBuilder::start(App& app) const {
  for (const std::string& name : plugins) QM_TRY(app.bridge.register_plugin(name));
  if (setup) QM_TRY(setup(app));
  return {};
}

thelib::Status register_updater(App& app) {
  const auto& plugins = app.context.plugins;
  auto updater = plugins.find("updater");
  if (updater == plugins.end() || !updater->is_object()) return thelib::fail("the updater plugin has no configuration");
  const auto endpoints = updater->find("endpoints");
  if (endpoints == updater->end() || !endpoints->is_array() || endpoints->empty())
    return thelib::fail("the updater plugin needs at least one endpoint");
  for (const auto& endpoint : *endpoints) {
    if (!endpoint.is_string() || !g_uri_is_valid(endpoint.get<std::string>().c_str(), G_URI_FLAGS_NONE, nullptr))
      return thelib::fail("invalid updater endpoint: " + endpoint.dump());
  }
  const auto pubkey = updater->find("pubkey");
  if (pubkey == updater->end() || !pubkey->is_string()) return thelib::fail("the updater plugin needs a public key text");
  return app.bridge.register_plugin("updater", Json::parse(updater->dump()));
}

std::string random_token(std::size_t bytes) {
  std::string raw(bytes, '\0');
  std::size_t got = 0;
  while (got < bytes) {
    ssize_t n = ::getrandom(raw.data() + got, bytes - got, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) std::abort();  // no randomness: a guessable token is worse than no start
    got += static_cast<std::size_t>(n);
  }
  static const char* digits = "0123456789abcdef";
  std::string out;
  for (unsigned char c : raw) out += digits[c >> 4], out += digits[c & 15];
  return out;
}

Json drop_payload(std::string_view uri_list, int x, int y) {
  Json paths = Json::array();
  std::size_t start = 0;
  while (start < uri_list.size()) {
    std::size_t end = uri_list.find('\n', start);
    if (end == std::string_view::npos) end = uri_list.size();
    std::string line(uri_list.substr(start, end - start));
    start = end + 1;
    while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.pop_back();
    if (line.empty() || line[0] == '#') continue;
    if (gchar* file = g_filename_from_uri(line.c_str(), nullptr, nullptr)) {
      paths.push_back(file);
      g_free(file);
    }
  }
  return {{"paths", paths}, {"position", {{"x", x}, {"y", y}}}};
}

thelib::Result<std::string> current_exe() {
  char buf[4096];
  ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n <= 0) return thelib::fail("Failed to get current exe path: " + thelib::last_sys_error_text());
  std::string path(buf, static_cast<std::size_t>(n));
  const std::string deleted = " (deleted)";
  if (path.size() > deleted.size() && path.compare(path.size() - deleted.size(), deleted.size(), deleted) == 0)
    path.resize(path.size() - deleted.size());
  return path;
}

thelib::Status spawn_detached(const std::string& program) {
  // The pipe reports an exec failure of the grandchild; its close-on-exec end reads EOF on success.
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return thelib::fail("Failed to restart: " + thelib::last_sys_error_text());
  char* const argv[] = {const_cast<char*>(program.c_str()), nullptr};
  const pid_t child = ::fork();
  if (child < 0) {
    int err = errno;
    ::close(fds[0]);
    ::close(fds[1]);
    return thelib::fail("Failed to restart: " + thelib::sys_error_text(err));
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
  if (n == static_cast<ssize_t>(sizeof err)) return thelib::fail("Failed to restart: " + thelib::sys_error_text(err));
  return {};
}

}  // namespace shell
