#pragma once
#include "thelib/result.h"

namespace functions::tool::read {

// Reloads TOOL_FUNCTIONS from the executables and models folders.
thelib::Status load_tools();

}  // namespace functions::tool::read
