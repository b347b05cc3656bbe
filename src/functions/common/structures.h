#pragma once
// What every package's "config.json" describes: its profile and where it applies.
#include <set>
#include <string>

#include <nlohmann/json.hpp>

#include "thelib/result.h"

namespace functions::common {

using Json = nlohmann::json;

struct FunctionProfile {
  Json title;
  Json summary;
  std::string version;
  std::string website;
  Json authors;

  static FunctionProfile from_json(const Json& value);
  Json to_json() const;
};

struct FunctionMatches {
  std::set<std::string> extensions;  // lower-cased
  std::set<std::string> platforms;   // lower-cased
  std::string app_min;               // empty: no bound
  std::string app_max;

  static FunctionMatches from_json(const Json& value);
  Json to_json() const;
};

// The member of an object, or null when the value is no object or has no such member.
const Json& member(const Json& value, const char* key);
// A member that should be a text; any other value reads as the empty text.
std::string text_member(const Json& value, const char* key);

// The checks a file function and a tool share: profile and matches present, the platform
// listed, the running version inside the package's range. The first failure is the answer.
struct ProfileAndMatches {
  FunctionProfile profile;
  FunctionMatches matches;
};
thelib::Result<ProfileAndMatches> check_profile_and_matches(const Json& config);

}  // namespace functions::common
