#include "thelib/files/exiftool.h"

#include <fmt/format.h>

#include "thelib/log.h"
#include "functions/tool/read.h"
#include "thelib/text/json.h"
#include "thelib/platform/shell.h"

namespace thelib::exiftool {
namespace {

constexpr const char* kLog = "project::thelib::exiftool";

}  // namespace

Result<nlohmann::json> read_report(const std::string& path) {
  QM_TRY_ASSIGN(available, functions::tool::read::check_tool_available(kToolId));
  if (!available) {
    std::string message = fmt::format("Tool `{}` not available, please install it first.", kToolId);
    LOG_ERROR(kLog, "{}", message);
    return fail(message);
  }
  QM_TRY_ASSIGN(bin, functions::tool::read::get_bin_path(kToolId));
  // "--" ends the options, so a file name that begins with "-" is never read as one.
  QM_TRY_ASSIGN(output, shell::exec_command(bin, {"-j", "-g", "--", path}));
  if (output.empty()) return nlohmann::json::object();
  QM_TRY_ASSIGN(report, json::parse(output));
  if (!report.is_array() || report.empty()) return nlohmann::json();
  return std::move(report[0]);
}

}  // namespace thelib::exiftool
