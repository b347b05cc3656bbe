#pragma once
// File commands: rename, copy, clear by pattern, attributes, split and join, count, name parts,
// read and write in three formats, digests.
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

}  // namespace commands::file_cmd
