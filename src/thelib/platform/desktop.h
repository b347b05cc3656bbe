#pragma once
// The desktop's file manager, default handlers and Trash, through GIO and the freedesktop.org
// interfaces. Paths go out as file URIs, so no program can read one as an option.
#include <string>

#include "thelib/result.h"

namespace thelib::platform {

// Shows the item selected in the file manager (org.freedesktop.FileManager1.ShowItems on the
// session bus); without that service, opens the item's parent folder with the default handler.
Status show_in_file_manager(const std::string& path);

// Opens a URI, or a path as a file URI, with the desktop's default handler.
Status open_with_default_handler(const std::string& uri_or_path);

// Moves a file, folder or link to the user's Trash (freedesktop.org Trash with its .trashinfo).
Status move_to_trash(const std::string& path);

}  // namespace thelib::platform
