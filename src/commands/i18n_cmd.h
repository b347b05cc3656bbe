#pragma once
#include "commands/utils.h"

namespace commands::i18n_cmd {

// "i18n.load.languages": the parsed "languages.json" of the translations folder in use.
CommandOutcome load_languages(const Json& params);
// "i18n.load.translation": {"lang_code"} → {"app", "file-info", "raw"}, each key only when its
// file exists.
CommandOutcome load_translation(const Json& params);

}  // namespace commands::i18n_cmd
