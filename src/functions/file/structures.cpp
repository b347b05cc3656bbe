/*
 * Builds a FileFunction from a package's config. The type must be exactly "file" before the shared
 * profile and matches checks run, and variables is copied as raw JSON.
 */
#include "functions/file/structures.h"

namespace functions::file {

thelib::Result<FileFunction> FileFunction::create(const std::string& id, const Json& config,
                                                  const std::string& worker_file,
                                                  const std::string& worker_utils_file) {
  const std::string type = common::text_member(config, "type");
  if (type != "file") return thelib::fail("Ignore the function, type is not file: " + type);
  QM_TRY_ASSIGN(checked, common::check_profile_and_matches(config));
  return FileFunction{id,          type, std::move(checked.profile), std::move(checked.matches),
                      common::member(config, "variables"), worker_file, worker_utils_file};
}

Json FileFunction::to_json() const {
  // The keys mirror the fields one to one, with profile and matches nested through their own
  // to_json.
  return {{"func_type", func_type},     {"matches", matches.to_json()}, {"name", name},
          {"profile", profile.to_json()}, {"variables", variables},       {"worker_file", worker_file},
          {"worker_utils_file", worker_utils_file}};
}

}  // namespace functions::file
