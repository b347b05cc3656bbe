/*
 * Holds pieces of the application shell. AppBuilder gathers the window-event handler, setup hook,
 * plugin names and command handler through chained setters, and start registers the plugins in the
 * order they were added before running the hook. register_updater checks the context's updater
 * configuration before registering it. random_token builds hex tokens from getrandom, and
 * drop_payload turns a dropped uri-list into paths and a position.
 */
#include "shell/app.h"

#include <errno.h>
#include <sys/random.h>
#include <unistd.h>

#include <glib.h>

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
  // QM_TRY returns the first failing registration, so the later plugins and the setup hook do not
  // run.
  for (const std::string& name : plugins) QM_TRY(app.bridge.register_plugin(name));
  if (setup) QM_TRY(setup(app));
  return {};
}

thelib::Status register_updater(App& app, const std::string& temp_dir) {
  const auto& plugins = app.context.plugins;
  auto updater = plugins.find("updater");
  if (updater == plugins.end() || !updater->is_object()) return thelib::fail("the updater plugin has no configuration");
  const auto endpoints = updater->find("endpoints");
  if (endpoints == updater->end() || !endpoints->is_array() || endpoints->empty())
    return thelib::fail("the updater plugin needs at least one endpoint");
  for (const auto& endpoint : *endpoints) {
    // Each endpoint must be a string that g_uri_is_valid accepts; a single bad entry refuses the
    // whole configuration.
    if (!endpoint.is_string() || !g_uri_is_valid(endpoint.get<std::string>().c_str(), G_URI_FLAGS_NONE, nullptr))
      return thelib::fail("invalid updater endpoint: " + endpoint.dump());
  }
  const auto pubkey = updater->find("pubkey");
  if (pubkey == updater->end() || !pubkey->is_string()) return thelib::fail("the updater plugin needs a public key text");
  // Only this copy gets tempDir, so the context's own updater entry stays as it was.
  Json config = *updater;
  config["tempDir"] = temp_dir;
  return app.bridge.register_plugin("updater", config);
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
  // Each byte becomes two hex digits, high nibble first: byte 0x3f gives "3f", so the default 16
  // bytes give 32 characters.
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

}  // namespace shell
