#pragma once
// File commands: rename, copy, clear by pattern, attributes, split and join, count, name parts,
// read and write in three formats, digests, and outputs under names free when they are taken.
#include "commands/utils.h"

namespace commands::file_cmd {

CommandOutcome rename_file(const Json& params);
CommandOutcome copy_file(const Json& params);
CommandOutcome clear_files(const Json& params);
CommandOutcome get_basic_info(const Json& params);
CommandOutcome get_metadata_info(const Json& params);
CommandOutcome split_file_in_bytes(const Json& params);
CommandOutcome join_files_in_bytes(const Json& params);
CommandOutcome count_files(const Json& params);
CommandOutcome get_file_name(const Json& params);
CommandOutcome get_file_extension(const Json& params);
CommandOutcome read_file(const Json& params);
CommandOutcome write_file(const Json& params);
CommandOutcome hash_file(const Json& params);
// Runs one command that writes an output ("command", its "params") with the output in a hidden
// temporary name beside the target, then puts it under the target's name or the first free
// "-N" form of it, never replacing a file; the temporary file goes whatever happens.
CommandOutcome write_to_unused_path(const Json& params);
// Moves a file under the output path or the first free "-N" form of it, never replacing a file.
CommandOutcome move_to_unused_path(const Json& params);
// Creates a folder under the path or the first free "-N" form of it.
CommandOutcome make_unused_dir(const Json& params);

}  // namespace commands::file_cmd
