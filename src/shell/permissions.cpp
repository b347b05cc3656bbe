/*
 * Decides whether a window may call a shell plugin command by splitting the command text
 * "plugin:GROUP|NAME" and looking it up in a fixed table of grants. Each grant pairs a group with
 * its command names and a glob over window labels, matched with fnmatch. Because allowed scans
 * every grant, several grants for one group would each add commands. check gives the same answer
 * as a status that carries the refusal text.
 */
#include "shell/permissions.h"

#include <fnmatch.h>

#include <string>

namespace shell::permissions {

// The table is built once, as a function-local static, and returned by reference, so the views it
// holds stay valid for the whole run. Every entry uses the glob "main", which has no wildcard, so
// only a window labelled exactly main is granted anything.
const std::vector<Grant>& grants() {
  // The core groups keep their default sets; the plugins grant only what the front end calls
  // (no clipboard access at all, no message boxes).
  static const std::vector<Grant> table = {
      {"app", {"name", "version", "shell_version"}, "main"},
      {"event", {"emit", "emit_to", "listen", "unlisten"}, "main"},
      {"image", {"from_bytes", "from_path", "new", "rgba", "size"}, "main"},
      {"menu",
       {"append", "create_default", "get", "insert", "is_checked", "is_enabled", "items", "new", "popup", "prepend",
        "remove", "remove_at", "set_accelerator", "set_as_app_menu", "set_as_help_menu_for_nsapp",
        "set_as_window_menu", "set_as_windows_menu_for_nsapp", "set_checked", "set_enabled", "set_icon", "set_text",
        "text"},
       "main"},
      {"path",
       {"basename", "dirname", "extname", "is_absolute", "join", "normalize", "resolve", "resolve_directory"},
       "main"},
      {"resources", {"close"}, "main"},
      {"tray",
       {"get_by_id", "new", "remove_by_id", "set_icon", "set_icon_as_template", "set_menu",
        "set_show_menu_on_left_click", "set_temp_dir_path", "set_title", "set_tooltip", "set_visible"},
       "main"},
      {"webview", {"get_all_webviews", "internal_toggle_devtools", "webview_position", "webview_size"}, "main"},
      {"window",
       {"available_monitors", "current_monitor", "cursor_position", "get_all_windows", "inner_position",
        "inner_size", "internal_toggle_maximize", "is_closable", "is_decorated", "is_enabled", "is_focused",
        "is_fullscreen", "is_maximizable", "is_maximized", "is_minimizable", "is_minimized", "is_resizable",
        "is_visible", "monitor_from_point", "outer_position", "outer_size", "primary_monitor", "scale_factor",
        "theme", "title"},
       "main"},
      {"dialog", {"open", "save"}, "main"},
      {"os", {"arch", "exe_extension", "family", "locale", "os_type", "platform", "version"}, "main"},
      {"process", {"restart"}, "main"},
      {"updater", {"check", "download", "download_and_install", "install"}, "main"},
  };
  return table;
}

bool allowed(std::string_view window_label, std::string_view command) {
  constexpr std::string_view prefix = "plugin:";
  // Commands without the prefix, such as the core's own IPC commands, are refused here.
  if (command.substr(0, prefix.size()) != prefix) return false;
  const std::string_view rest = command.substr(prefix.size());
  const std::size_t bar = rest.find('|');
  // For example, "plugin:os|arch" leaves rest "os|arch" with bar at 2, giving group "os" and name
  // "arch". A command with no bar is refused.
  if (bar == std::string_view::npos) return false;
  const std::string_view group = rest.substr(0, bar), name = rest.substr(bar + 1);
  const std::string label(window_label);
  for (const Grant& grant : grants()) {
    if (grant.group != group) continue;
    // The glob is copied into a std::string because fnmatch needs NUL-terminated text. A result of
    // 0 means the label matched.
    if (::fnmatch(std::string(grant.windows).c_str(), label.c_str(), 0) != 0) continue;
    for (std::string_view c : grant.commands)
      if (c == name) return true;
  }
  return false;
}

thelib::Status check(std::string_view window_label, std::string_view command) {
  if (allowed(window_label, command)) return {};
  // For example: plugin:os|arch not allowed on window "other".
  return thelib::fail(std::string(command) + " not allowed on window \"" + std::string(window_label) + "\"");
}

}  // namespace shell::permissions
