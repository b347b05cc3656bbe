/*
 * Answers the environment commands, each wrapping one platform fact or folder path as the content.
 */
#include "commands/env_cmd.h"

#include "app/resource.h"
#include "thelib/platform/sys.h"

namespace commands::env_cmd {

CommandOutcome get_platform(const Json&) { return CommandResult::with_content(thelib::sys::get_platform()); }

CommandOutcome get_arch(const Json&) { return CommandResult::with_content(thelib::sys::get_arch()); }

// Release builds only: the debug tools of the front end stay hidden.
CommandOutcome is_debug(const Json&) { return CommandResult::with_content(false); }

CommandOutcome get_app_data_dir(const Json&) {
  // A missing user data folder fails the command with that lookup's own error.
  QM_TRY_ASSIGN(dir, app::resource::get_app_data_dir());
  return CommandResult::with_content(dir.string());
}

CommandOutcome get_home_dir(const Json&) {
  auto home = thelib::sys::get_home_dir();
  if (!home) return thelib::fail("Cannot get user's home directory");
  // The home folder is answered as a native path string.
  return CommandResult::with_content(home->string());
}

}  // namespace commands::env_cmd
