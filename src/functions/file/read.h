#pragma once
#include <string>
#include <unordered_map>

#include "functions/file/structures.h"
#include "thelib/poison.h"
#include "thelib/result.h"

namespace functions::file::read {

using FileFunctionMap = std::unordered_map<std::string, FileFunction>;

// The loaded file functions by id; empty until the front end asks for a load.
thelib::Guarded<FileFunctionMap>& FILE_FUNCTIONS();

// Reloads FILE_FUNCTIONS from the functions folder in use.
thelib::Status load_functions();

}  // namespace functions::file::read
