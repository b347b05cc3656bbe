/*
 * Answers the semver comparison command: reads three required texts, lets the library test
 * version1 against version2 under the operator, and returns the boolean.
 */
#include "commands/semver_cmd.h"

#include "thelib/text/version.h"

namespace commands::semver_cmd {

CommandOutcome compare(const Json& params) {
  QM_TRY_ASSIGN(version1, utils::get_required_string(params, "version1"));
  QM_TRY_ASSIGN(version2, utils::get_required_string(params, "version2"));
  QM_TRY_ASSIGN(op, utils::get_required_string(params, "operator"));
  QM_TRY_ASSIGN(holds, thelib::version::compare_semver(version1, op, version2));
  return CommandResult::with_content(holds);
}

}  // namespace commands::semver_cmd
