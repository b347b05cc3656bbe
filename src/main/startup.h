#pragma once
// Start-up steps shared by the application and the command-line harnesses.
#include <optional>
#include <string>

#include "thelib/result.h"

namespace entry {

// Replaces PATH by the one the user's interactive login shell reports; any failure leaves it.
void import_login_shell_path();
// The PATH between the markers of a login shell's output: exactly one non-empty line.
std::optional<std::string> path_between_markers(const std::string& output);

// Logger, the platform line, the settings documents: the steps before the window.
void start_core(const std::string& shell_name, const std::string& shell_version);
// What the setup hook stores: the package version.
void store_app_version(const std::string& version);

// Settles the function and translation pack swaps of this version that a kill interrupted.
void recover_pack_updates();
// The application-data folder's ".temp" folder; empty when there is no application-data folder.
std::string app_temp_dir();

// For the command-line harnesses only, never the window, so that tests can stand in for the
// release server: QUILLMARSH_RELEASE_BASE_URL replaces the build setting (an https URL), and
// QUILLMARSH_CA_FILE names a PEM file of certificates trusted beside the system's.
thelib::Status apply_harness_release_environment();

inline constexpr const char* kPathBegin = "__QUILLMARSH_PATH_BEGIN__";
inline constexpr const char* kPathEnd = "__QUILLMARSH_PATH_END__";

}  // namespace entry
