/*
 * Turns a command's JSON arguments into program argument texts and runs the program through the
 * shell library. execute treats anything but an array under "arguments" as an empty list. It
 * flattens that list with convert_args_to_strings, which calls process_arg on each item and
 * recurses into nested arrays. It then passes the texts to exec_command. A failed run becomes a
 * failure unless ignore_error asks for the error text as content instead.
 */
#include "commands/shell_cmd.h"

#include <charconv>

#include "thelib/log.h"
#include "thelib/platform/shell.h"
#include "thelib/text/json.h"

namespace commands::shell_cmd {
namespace {

constexpr const char* kLog = "project::commands::shell_cmd";

// The shortest text that reads back as the same double, never in exponent form.
std::string plain_decimal(double value) {
  char buf[1100];  // the longest fixed form of a double (5e-324) has 326 characters
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed);
  // If the fixed form does not fit, the JSON library's text of the number is used instead.
  return ec == std::errc() ? std::string(buf, end) : thelib::json::to_text(value);
}

}  // namespace

thelib::Status process_arg(const Json& value, std::vector<std::string>& out) {
  switch (value.type()) {
    case Json::value_t::string: out.push_back(value.get<std::string>()); return {};
    case Json::value_t::number_unsigned: out.push_back(std::to_string(value.get<std::uint64_t>())); return {};
    case Json::value_t::number_integer: {
      const auto n = value.get<std::int64_t>();
      // Negative integers take the double path in fixed form, so -5 becomes "-5".
      out.push_back(n >= 0 ? std::to_string(n) : plain_decimal(static_cast<double>(n)));
      return {};
    }
    case Json::value_t::number_float: out.push_back(plain_decimal(value.get<double>())); return {};
    case Json::value_t::array:
      // Nested arrays are flattened depth first, so ["a", [1, ["b"]]] yields a, 1, b. The first
      // refused item stops the whole conversion.
      for (const auto& item : value) QM_TRY(process_arg(item, out));
      return {};
    // Null, booleans and objects land here and fail with their JSON text.
    default: {
      const std::string text = thelib::json::to_text(value);
      LOG_ERROR(kLog, "Invalid type of command argument: {}", text);
      return thelib::fail("Invalid type of command argument : " + text);
    }
  }
}

Result<std::vector<std::string>> convert_args_to_strings(const Json& values) {
  std::vector<std::string> out;
  for (const auto& value : values) QM_TRY(process_arg(value, out));
  return out;
}

CommandOutcome execute(const std::string& program, const Json& params) {
  const Json* arguments = utils::find_param(params, "arguments");
  const Json values = arguments && arguments->is_array() ? *arguments : Json::array();
  // Any value asks to ignore errors, except false, which says the opposite.
  const Json* ignore = utils::find_param(params, "ignore_error");
  const bool ignore_error = ignore && *ignore != Json(false);
  // The argument list is rendered only when debug logging is on for this target.
  if (thelib::logger::enabled(thelib::logger::Level::Debug, kLog)) {
    std::string listed;
    for (const auto& v : values) listed += (listed.empty() ? "" : ", ") + thelib::json::debug(v);
    LOG_DEBUG(kLog, "run shell command: {}, args: [{}]", program, listed);
  }
  // Arguments are converted before anything runs, so a refused argument fails without starting the
  // program.
  QM_TRY_ASSIGN(texts, convert_args_to_strings(values));
  auto output = thelib::shell::exec_command(program, texts);
  if (output) return CommandResult::with_content(*output);
  if (ignore_error) {
    LOG_WARN(kLog, "Ignoring error: {}", output.error());
    return CommandResult::with_content(output.error());
  }
  LOG_ERROR(kLog, "Failed to executing command: {}", output.error());
  return std::move(output).take_error();
}

}  // namespace commands::shell_cmd
