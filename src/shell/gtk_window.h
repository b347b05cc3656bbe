#pragma once
// The GTK 3 + WebKitGTK 4.1 backend: one window per configured window, the page served from the
// asset table through a custom secure scheme, the IPC bridge, dialogs and file drops.
#include <string>

#include "shell/app.h"
#include "shell/context.h"

namespace shell::gtk {

// The web view library's version, "2.50.6".
std::string webkit_version();

// Creates the configured windows, runs the builder's plugins and setup hook once, then runs the
// event loop until the last window is gone.
thelib::Status run(const AppBuilder& builder, AppContext context);

}  // namespace shell::gtk
