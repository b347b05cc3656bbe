#pragma once
// The composition root: the shell assembled with the core's handlers. Only the programs' main
// functions include it; it is the one place where the shell meets the application's entry.
#include <string_view>

#include "main/invoke_handler.h"
#include "main/startup.h"
#include "main/window_events.h"
#include "shell/app.h"

namespace entry {

// Stores the package version in the application status, settles pack updates a kill
// interrupted, then registers the self-update plugin.
inline thelib::Status setup_hook(shell::App& app) {
  store_app_version(app.context.version.to_string());
  recover_pack_updates();
  return shell::register_updater(app, app_temp_dir());
}

// In order: the window-event handler, the setup hook, the plugins for process control, OS
// information, the clipboard and dialogs, and the core's command handler.
inline shell::AppBuilder assemble_app() {
  shell::AppBuilder builder;
  builder
      .on_window_event([](std::string_view label, shell::WindowEvent event) {
        handle_window_event(label, event == shell::WindowEvent::Destroyed ? WindowEvent::Destroyed
                                                                          : WindowEvent::CloseRequested);
      })
      .setup_hook(setup_hook)
      .plugin("process")
      .plugin("os")
      .plugin("clipboard")
      .plugin("dialog")
      .invoke_handler(app_invoke_handler);
  return builder;
}

}  // namespace entry
