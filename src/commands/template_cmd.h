#pragma once
#include "commands/utils.h"

namespace commands::template_cmd {

// "template.list_templates": {"scope", "category"} → [{"meta", "name", "preview"}] sorted by name.
CommandOutcome list_templates(const Json& params);
// "template.get_template_content": {"scope", "category", "template", "content_file"} → the text.
CommandOutcome get_template_content(const Json& params);

}  // namespace commands::template_cmd
