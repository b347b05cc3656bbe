#pragma once
// System facts: the running version, the platform words, the executable's folders.
#include <filesystem>
#include <string>

#include "thelib/poison.h"
#include "thelib/result.h"

namespace thelib::sys {

struct AppStatus {
  std::string version = "unknown";
};

// The process-wide status; the setup hook writes it once.
Guarded<AppStatus>& APP_STATUS();

// Build-target words; a macOS Arm build answers "macos" and "aarch64".
#if defined(__APPLE__)
inline constexpr const char* kPlatform = "macos";
#elif defined(_WIN32)
inline constexpr const char* kPlatform = "windows";
#else
inline constexpr const char* kPlatform = "linux";
#endif
#if defined(__aarch64__)
inline constexpr const char* kArch = "aarch64";
#elif defined(__x86_64__)
inline constexpr const char* kArch = "x86_64";
#else
inline constexpr const char* kArch = "unknown";
#endif
inline constexpr const char* kPackageVersion = "0.7.3";

std::string get_app_version();
// Stores the running version (the setup hook and the harnesses); false when the lock is poisoned.
bool set_app_version(const std::string& version);
std::string get_app_ver_dirname();
std::string get_platform();
std::string get_arch();
// VERSION_ID of the os-release file, else "unknown".
std::string get_platform_version();
std::string platform_version_from_os_release(const std::filesystem::path& file);
Result<std::filesystem::path> get_exe_dir();
// $HOME, else the password database's entry; fails when neither names a folder.
Result<std::filesystem::path> get_home_dir();
Result<std::filesystem::path> get_exe_resources_dir();
// The user's data folder: $XDG_DATA_HOME when absolute, else ~/.local/share.
Result<std::filesystem::path> get_user_data_dir();
// The user's own font folder: <user data folder>/fonts (a macOS build answers ~/Library/Fonts).
Result<std::filesystem::path> get_user_font_dir();

}  // namespace thelib::sys
