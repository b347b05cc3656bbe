#pragma once
// File commands: rename, copy, clear by pattern, attributes, split and join, count, name parts,
// read and write in three formats, digests, and outputs under names free when they are taken.
#include "commands/utils.h"
#include "thelib/files/file_io.h"

namespace commands::file_cmd {

CommandOutcome rename_file(const Json& params);
CommandOutcome copy_file(const Json& params, const thelib::Output& out);
CommandOutcome clear_files(const Json& params);
CommandOutcome get_basic_info(const Json& params);
CommandOutcome get_metadata_info(const Json& params);
// The pieces go into `into` when it is given (a draft folder for "output_dir").
CommandOutcome split_file_in_bytes(const Json& params, const std::string& into);
CommandOutcome join_files_in_bytes(const Json& params, const thelib::Output& out);
CommandOutcome count_files(const Json& params);
CommandOutcome get_file_name(const Json& params);
CommandOutcome get_file_extension(const Json& params);
CommandOutcome read_file(const Json& params);
CommandOutcome write_file(const Json& params, const thelib::Output& out);
CommandOutcome hash_file(const Json& params);
// Runs one command that writes an output ("command", its "params"), handing it a draft beside the
// target to write into, then puts the draft under the target's name or the first free "-N" form
// of it, never replacing a file; the draft goes whatever happens.
CommandOutcome write_to_unused_path(const Json& params);
// Moves a file under the output path or the first free "-N" form of it, never replacing a file.
CommandOutcome move_to_unused_path(const Json& params);
// Creates a folder under the path or the first free "-N" form of it.
CommandOutcome make_unused_dir(const Json& params);
// A folder filled over several calls that takes its name only when whole: "dir.new_draft"
// {"dir"} makes a hidden draft beside "dir" and answers its path, to be filled as any folder;
// "dir.claim_draft" {"draft"} gives it the name "dir", or the first free "-N" form of it, and
// answers that; "dir.drop_draft" {"draft"} removes it with its content.
CommandOutcome new_draft_dir(const Json& params);
CommandOutcome claim_draft_dir(const Json& params);
CommandOutcome drop_draft_dir(const Json& params);

}  // namespace commands::file_cmd
