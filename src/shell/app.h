#pragma once
// The application shell: hooks, plugins and the command handler that the composition root
// (main/compose.h) hands it, run with the built context by a backend.
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "shell/bridge.h"
#include "shell/context.h"

namespace shell {

enum class WindowEvent { CloseRequested, Destroyed };

// What the setup hook sees of the running application.
struct App {
  const AppContext& context;
  Bridge& bridge;
};

struct AppBuilder {
  std::function<void(std::string_view window_label, WindowEvent)> window_event;
  std::function<thelib::Status(App&)> setup;
  std::vector<std::string> plugins;
  CoreHandler invoke;

  AppBuilder& on_window_event(std::function<void(std::string_view, WindowEvent)> handler);
  AppBuilder& setup_hook(std::function<thelib::Status(App&)> hook);
  AppBuilder& plugin(std::string name);
  AppBuilder& invoke_handler(CoreHandler handler);

  // Registers the plugins on the bridge and runs the setup hook once; the first error stops the start.
  thelib::Status start(App& app) const;
};

// Registers the self-update plugin with the endpoints and key of the context's "updater"
// configuration, refusing a configuration without them; its downloads go to `temp_dir`.
thelib::Status register_updater(App& app, const std::string& temp_dir);

// Random bytes as lower-case hex: the tokens that tie the IPC transports to the application's page.
std::string random_token(std::size_t bytes = 16);

// The "drag-drop" payload for a text/uri-list: the absolute paths of its file URIs (other URIs
// and comment lines skipped) and the drop position.
Json drop_payload(std::string_view uri_list, int x, int y);


}  // namespace shell
