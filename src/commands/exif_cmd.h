#pragma once
#include "commands/utils.h"

namespace commands::exif_cmd {

// Requested EXIF tags of an image; only "DateTimeOriginal" is known.
CommandOutcome get_tags(const Json& params);  // "file.exif.get"

}  // namespace commands::exif_cmd
