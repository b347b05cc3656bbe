/*
 * Answers facts about the running program and its machine. These are the version kept in a locked
 * process-wide status, the build's platform words, and the OS version read from os-release. It
 * also answers folders derived from the executable's path and from the user's environment.
 */
#include "thelib/platform/sys.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>

#include "thelib/errors.h"
#include "thelib/log.h"
#include "thelib/platform/process.h"

namespace thelib::sys {
namespace fs = std::filesystem;
namespace {
constexpr const char* kLog = "project::thelib::sys";
}

Guarded<AppStatus>& APP_STATUS() {
  // Allocated and never freed, so the status stays usable while other static objects are being
  // destroyed.
  static auto* status = new Guarded<AppStatus>();
  return *status;
}

std::string get_app_version() {
  auto lock = lock_with_retry(APP_STATUS());
  if (!lock) {
    LOG_WARN(kLog, "Failed to acquire lock APP_STATUS");
    // Answers an empty version when the lock cannot be had.
    return "";
  }
  return (*lock)->version;
}

bool set_app_version(const std::string& version) {
  auto lock = APP_STATUS().lock();
  if (lock.poisoned()) return false;
  lock->version = version;
  return true;
}

std::string get_app_ver_dirname() {
  const std::string version = get_app_version();
  std::string out = "v";
  std::size_t first = version.find('.');
  if (first == std::string::npos) return out + version;
  std::size_t second = version.find('.', first + 1);
  // Keeps the first two dot-separated parts: "1.2.3" gives "v1.2", "1.2" stays "v1.2" and "1"
  // gives "v1".
  return out + version.substr(0, second);
}

std::string get_platform() { return kPlatform; }
std::string get_arch() { return kArch; }

std::string platform_version_from_os_release(const fs::path& file) {
  std::ifstream in(file);
  std::string line;
  while (std::getline(in, line)) {
    // rfind at position 0 matches only a line that starts with the key.
    if (line.rfind("VERSION_ID=", 0) != 0) continue;
    std::string value = line.substr(11);
    if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front())
      value = value.substr(1, value.size() - 2);
    return value.empty() ? "unknown" : value;
  }
  return "unknown";
}

std::string get_platform_version() {
  std::error_code ec;
  // /etc/os-release comes first, with /usr/lib/os-release as the fallback.
  if (fs::exists("/etc/os-release", ec)) return platform_version_from_os_release("/etc/os-release");
  return platform_version_from_os_release("/usr/lib/os-release");
}

Result<fs::path> get_exe_dir() {
  auto found = process::current_exe();
  if (!found) {
    LOG_ERROR(kLog, "{}", found.error());
    return fail("Failed to get current exe path");
  }
  const fs::path exe = *found;
  if (!exe.has_parent_path() || exe.parent_path() == exe) {
    LOG_ERROR(kLog, "Failed to get current exe parent directory");
    return fail("Failed to get current exe parent directory");
  }
  return exe.parent_path();
}

Result<fs::path> get_home_dir() {
  // An empty $HOME falls through to the password database.
  if (const char* home = std::getenv("HOME"); home && *home) return fs::path(home);
  if (const passwd* pw = getpwuid(getuid()); pw && pw->pw_dir && *pw->pw_dir) return fs::path(pw->pw_dir);
  return fail("Cannot get home directory");
}

Result<fs::path> get_exe_resources_dir() {
  QM_TRY_ASSIGN(dir, get_exe_dir());
  if (!dir.has_parent_path() || dir.parent_path() == dir) return dir / "resources";
  // Checks the bundle layout first: /opt/app/bin/app looks for /opt/app/Resources/resources, else
  // uses /opt/app/bin/resources.
  fs::path bundled = dir.parent_path() / "Resources" / "resources";
  std::error_code ec;
  if (fs::exists(bundled, ec)) return bundled;
  return dir / "resources";
}

Result<fs::path> get_user_data_dir() {
  // XDG asks for an absolute path; a relative value is ignored.
  if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg && *xdg == '/') return fs::path(xdg);
  QM_TRY_ASSIGN(home, get_home_dir());
  return home / ".local" / "share";
}

Result<fs::path> get_user_font_dir() {
  QM_TRY_ASSIGN(data, get_user_data_dir());
  return data / "fonts";
}

}  // namespace thelib::sys
