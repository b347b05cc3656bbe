#include "thelib/files/exiftool.h"

#include "thelib/platform/shell.h"
#include "thelib/text/json.h"

namespace thelib::exiftool {

Result<nlohmann::json> read_report(const std::string& bin, const std::string& path) {
  // "--" ends the options, so a file name that begins with "-" is never read as one.
  QM_TRY_ASSIGN(output, shell::exec_command(bin, {"-j", "-g", "--", path}));
  if (output.empty()) return nlohmann::json::object();
  QM_TRY_ASSIGN(report, json::parse(output));
  if (!report.is_array() || report.empty()) return nlohmann::json();
  return std::move(report[0]);
}

}  // namespace thelib::exiftool
