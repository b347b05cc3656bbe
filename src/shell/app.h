#pragma once
// The application shell as main assembles it: hooks, plugins and the command handler, handed with
// the built context to a backend that runs it.
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "main/window_events.h"
#include "shell/bridge.h"
#include "shell/context.h"

namespace shell {

// What the setup hook sees of the running application.
struct App {
  const AppContext& context;
  Bridge& bridge;
};

struct AppBuilder {
  std::function<void(std::string_view window_label, entry::WindowEvent)> window_event;
  std::function<thelib::Status(App&)> setup;
  std::vector<std::string> plugins;
  CoreHandler invoke;

  AppBuilder& on_window_event(std::function<void(std::string_view, entry::WindowEvent)> handler);
  AppBuilder& setup_hook(std::function<thelib::Status(App&)> hook);
  AppBuilder& plugin(std::string name);
  AppBuilder& invoke_handler(CoreHandler handler);

  // Registers the plugins on the bridge and runs the setup hook once; the first error stops the start.
  thelib::Status start(App& app) const;
};

// The shell main assembles, in order: the window-event handler, the setup hook, the plugins for
// process control, OS information, the clipboard and dialogs, and the core's command handler.
AppBuilder assemble_app();

// Stores the package version in the application status and registers the self-update plugin with
// the endpoint and key of the context's "updater" configuration.
thelib::Status setup_hook(App& app);

// Random bytes as lower-case hex: the tokens that tie the IPC transports to the application's page.
std::string random_token(std::size_t bytes = 16);

// The "drag-drop" payload for a text/uri-list: the absolute paths of its file URIs (other URIs
// and comment lines skipped) and the drop position.
Json drop_payload(std::string_view uri_list, int x, int y);

// Starts the program as a new process that is not a child of this one (a restart must survive the
// child clean-up that runs when the window closes).
thelib::Status spawn_detached(const std::string& program);
// The running executable, also after it has been replaced on disk.
thelib::Result<std::string> current_exe();

}  // namespace shell
