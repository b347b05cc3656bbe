#pragma once
#include <set>
#include <string>

#include <nlohmann/json.hpp>

namespace functions::file::methods {

// The loaded file functions that apply to a selection, given its extensions (lower case) and
// kind markers ("/file", "/dir", "/files", "/dirs", "/paths"):
// {"items": {id: function}, "names": [ids, sorted]}. A poisoned registry gives {}.
nlohmann::json get_supported_file_functions(const std::set<std::string>& exts);

}  // namespace functions::file::methods
