#pragma once
// Text commands: replacement by a map, regular-expression extraction and tests, splitting.
#include "commands/utils.h"

namespace commands::text_cmd {

CommandOutcome replace_text(const Json& params);
CommandOutcome replace_words(const Json& params);
CommandOutcome regex_extract(const Json& params);
CommandOutcome regex_find_all(const Json& params);
CommandOutcome regex_match(const Json& params);
CommandOutcome split_text(const Json& params);
CommandOutcome datetime_split(const Json& params);

}  // namespace commands::text_cmd
