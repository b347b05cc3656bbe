#pragma once
#include "commands/utils.h"

namespace commands::url_cmd {

// "url.open": {"url"}: a link, or a path, opened with the desktop's default handler.
CommandOutcome open_url(const Json& params);

}  // namespace commands::url_cmd
