#pragma once
#include "commands/utils.h"

namespace commands::font_cmd {

// The fonts of the user's font folder with their name tables, and the home folder.
CommandOutcome list_system_fonts(const Json& params);  // "font.list_system_fonts"

}  // namespace commands::font_cmd
