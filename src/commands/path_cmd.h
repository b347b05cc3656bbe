#pragma once
// The path commands: existence, home forms, the selection analysis for the task runner,
// splitting, reading, free and temporary names, revealing, joining, listing and deleting.
#include "commands/utils.h"

namespace commands::path_cmd {

CommandOutcome is_exists(const Json& params);
CommandOutcome relative_with_home_dir(const Json& params);
CommandOutcome absolute_with_home_dir(const Json& params);
CommandOutcome parse_for_task(const Json& params);
CommandOutcome split_path(const Json& params);
CommandOutcome read_path(const Json& params);
CommandOutcome make_unused_file_path(const Json& params);
CommandOutcome locate_path(const Json& params);
CommandOutcome locate_app_data_dir(const Json& params);
CommandOutcome join_path(const Json& params);
CommandOutcome dir_list(const Json& params);
CommandOutcome new_temp_file_path(const Json& params);
CommandOutcome delete_path(const Json& params);

}  // namespace commands::path_cmd
