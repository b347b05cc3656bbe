#pragma once
#include "config/structures.h"
#include "thelib/poison.h"

namespace config::init {

// The two process-wide settings documents, created empty on first use.
thelib::Guarded<AppConfig>& USER_UI_CONFIG();
thelib::Guarded<AppConfig>& USER_QUAMB_CONFIG();

}  // namespace config::init
