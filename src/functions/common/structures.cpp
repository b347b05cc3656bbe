/*
 * Turns the "profile" and "matches" parts of a package's config.json into typed records. It also
 * decides whether the package applies to this platform and app version. member and text_member
 * read leniently, turning absent or mistyped values into null or empty text, so from_json never
 * fails. check_profile_and_matches is the only place here that refuses a package, and it answers
 * with the message of the first failed check.
 */
#include "functions/common/structures.h"

#include <fmt/format.h>

#include "thelib/platform/sys.h"
#include "thelib/text/strings.h"
#include "thelib/text/version.h"

namespace functions::common {
namespace {

// Lower-cases each array entry, and a non-string entry becomes an empty text. Entries that differ
// only in case collapse, so ["PNG","png",1] gives {"", "png"}.
std::set<std::string> lower_texts(const Json& value) {
  std::set<std::string> out;
  if (!value.is_array()) return out;
  for (const auto& item : value)
    out.insert(item.is_string() ? thelib::to_lower_unicode(item.get_ref<const std::string&>()) : std::string());
  return out;
}

}  // namespace

const Json& member(const Json& value, const char* key) {
  // The static null lets callers chain lookups, as in member(member(c, "bin"), "path"), without a
  // check at each step.
  static const Json null_value;
  if (!value.is_object()) return null_value;
  auto it = value.find(key);
  return it == value.end() ? null_value : *it;
}

std::string text_member(const Json& value, const char* key) {
  const Json& m = member(value, key);
  return m.is_string() ? m.get<std::string>() : std::string();
}

FunctionProfile FunctionProfile::from_json(const Json& value) {
  // title, summary and authors keep whatever JSON the file holds; only version and website are
  // narrowed to text.
  return {member(value, "title"), member(value, "summary"), text_member(value, "version"),
          text_member(value, "website"), member(value, "authors")};
}

Json FunctionProfile::to_json() const {
  return {{"authors", authors}, {"summary", summary}, {"title", title}, {"version", version}, {"website", website}};
}

FunctionMatches FunctionMatches::from_json(const Json& value) {
  const Json& app = member(value, "app");
  return {lower_texts(member(value, "extensions")), lower_texts(member(value, "platforms")), text_member(app, "min"),
          text_member(app, "max")};
}

Json FunctionMatches::to_json() const {
  return {{"app", {{"max", app_max}, {"min", app_min}}},
          {"extensions", Json(extensions)},
          {"platforms", Json(platforms)}};
}

thelib::Result<ProfileAndMatches> check_profile_and_matches(const Json& config) {
  const Json& profile = member(config, "profile");
  // An explicit null counts as missing, because member cannot tell the two apart.
  if (profile.is_null()) return thelib::fail("Not found `profile` key in config data");
  const Json& matches_value = member(config, "matches");
  if (matches_value.is_null()) return thelib::fail("Not found `matches` key in config data");
  ProfileAndMatches out{FunctionProfile::from_json(profile), FunctionMatches::from_json(matches_value)};
  const auto& m = out.matches;
  const std::string platform = thelib::sys::get_platform();
  if (m.platforms.empty()) return thelib::fail("Ignore the function, not found platforms in matches");
  // The platform text is compared, as get_platform returns it, against the lower-cased entries.
  // The entry "*" accepts every platform.
  if (!m.platforms.count(platform) && !m.platforms.count("*"))
    return thelib::fail("Ignore the function, not match current platform: " + platform);
  const std::string running = thelib::sys::get_app_version();
  if (!m.app_min.empty()) {
    // If compare_semver fails, its error is returned as it is. For example, running 1.2.0 with min
    // 1.3.0 is refused as "1.2.0 < 1.3.0".
    QM_TRY_ASSIGN(fits, thelib::version::compare_semver(running, ">=", m.app_min));
    if (!fits)
      return thelib::fail(fmt::format("Ignore the function, current app version is lower than min version: {} < {}",
                                      running, m.app_min));
  }
  if (!m.app_max.empty()) {
    QM_TRY_ASSIGN(fits, thelib::version::compare_semver(running, "<=", m.app_max));
    if (!fits)
      return thelib::fail(fmt::format(
          "Ignore the function, current app version is higher than max version: {} > {}", running, m.app_max));
  }
  return out;
}

}  // namespace functions::common
