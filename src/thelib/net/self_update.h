#pragma once
// The application's own updates: the release server's description of the newest version, and the
// installation of a signed archive by one exchange of the installed folder with the unpacked one.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "thelib/net/minisign.h"
#include "thelib/result.h"

namespace thelib::self_update {

// What "<base>/latest/app.json" announces for this build's platform.
struct Update {
  std::string version;
  nlohmann::json notes;  // a text, or a map from language code to text
  std::string date;
  std::string url;
  std::string signature;  // Base64 of the .minisig file
};

// {"version", "notes", "pub_date", "platforms": {"<platform>-<arch>": {"url", "signature"}}}.
// Nothing when the announced version is not newer than the running one.
Result<std::optional<Update>> read_description(const nlohmann::json& description, std::string_view platform_key,
                                               std::string_view current_version);

// The list of what an update installed, one path a line relative to the install folder (folders
// end in "/"), kept in the install folder itself.
inline constexpr const char* kInstalledList = ".installed-files";

struct Install {
  std::string archive;
  std::string signature;  // Base64 of the .minisig file
  std::string version;    // the offered version; the trusted comment must say "version:<it>"
  std::filesystem::path install_dir;
  std::string program_name;
  // The other programs the application starts from its folder; the update must hold each.
  std::vector<std::string> helpers;
  // A path whose file is the running program, which the install folder's program must be:
  // "/proc/self/exe" names the running image even after its path was given another file.
  std::filesystem::path running_program;
};

// Checks the archive's signature and the version it was signed for, unpacks it (with its Unix
// modes) into a staging folder of its own beside the install folder and checks that it holds every
// program runnable, then exchanges the two folders in one step and deletes the old one. One
// install at a time across every process: refused at once while another holds the install's
// lock. Refused before anything is moved: an install folder whose program is another file than
// the running one, or that holds a file the application did not install (neither in its list nor
// in the update), which would be deleted with the old folder (checked again right before the
// exchange, with the unpacked folder checked whole against its list); a file system that cannot
// exchange two folders in one step. An install folder that has lost its program is replaced.
Status install(const Install& request, const minisign::PublicKey& key);

// Settles an update swap that a kill interrupted (at start-up); what a live install of another
// process prepares is left alone.
Status recover(const std::filesystem::path& install_dir);

}  // namespace thelib::self_update
