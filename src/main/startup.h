#pragma once
// Start-up steps shared by the application and the command-line harnesses.
#include <optional>
#include <string>

namespace entry {

// Replaces PATH by the one the user's interactive login shell reports; any failure leaves it.
void import_login_shell_path();
// The PATH between the markers of a login shell's output: exactly one non-empty line.
std::optional<std::string> path_between_markers(const std::string& output);

// Logger, the platform line, the settings documents: the steps before the window.
void start_core(const std::string& shell_name, const std::string& shell_version);
// What the setup hook stores: the package version.
void store_app_version(const std::string& version);

inline constexpr const char* kPathBegin = "__QUILLMARSH_PATH_BEGIN__";
inline constexpr const char* kPathEnd = "__QUILLMARSH_PATH_END__";

}  // namespace entry
