#pragma once
// The function and translation packs from the release server, and the Windows installer.
#include <filesystem>
#include <string>
#include <string_view>

#include "thelib/result.h"

namespace thelib::pack_update {

// The pack's name: "functions" or "i18n". It names the description ("/res/<kind>/for-app-…"),
// the files in the downloads folder and the folder inside the archive.
struct Pack {
  std::string kind;
  // The function pack fails when its unpack folder cannot be cleared or made; the translation
  // pack logs that and goes on.
  bool unpack_folder_errors_fail = true;
};

struct Folders {
  std::filesystem::path app_data;
  std::string version_dir;        // "v0.7"
  std::filesystem::path target;   // the installed pack's folder
};

struct Outcome {
  bool updated = false;
  std::string version;  // the new version, or the installed one when nothing was updated
};

// Fetches the pack's description; when its version is newer than the installed "version.txt",
// downloads and unpacks the archive and puts its folder in place of the installed one.
Result<Outcome> update_pack(const Pack& pack, const Folders& folders);

// Settles a pack swap that a kill interrupted (at start-up and before each update), also the
// leftover ".<name>.old" of earlier builds: the old folder is put back when the new one is
// missing, else deleted. Failures are logged.
void recover_swap(const std::filesystem::path& target);

// Whether the remote pack version is newer: as versions when both are dotted numbers ("0.10" is
// newer than "0.9"), else by bytes.
bool is_newer_version(std::string_view remote, std::string_view installed);

// Installer versions go into the URL unescaped, so only [0-9A-Za-z.+-] and never "..".
bool is_valid_installer_version(std::string_view version);
// Downloads the installer of that version into the downloads folder; answers the file's path.
Result<std::filesystem::path> download_windows_installer(const std::string& version,
                                                         const std::filesystem::path& app_data);

}  // namespace thelib::pack_update
