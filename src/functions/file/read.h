#pragma once
#include "thelib/result.h"

namespace functions::file::read {

// Reloads FILE_FUNCTIONS from the functions folder in use.
thelib::Status load_functions();

}  // namespace functions::file::read
