#pragma once
// The application's own updates: the release server's description of the newest version, and the
// installation of a signed archive by a staged swap of the installed folder.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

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

// Checks the archive's signature, unpacks it into a staging folder beside the installed folder,
// checks that it holds the program, then swaps the two folders by renames. The installed folder
// is kept until the swap succeeded and put back when it fails; nothing is unpacked from an
// archive whose signature does not check out.
Status install(const std::string& archive, std::string_view signature, const minisign::PublicKey& key,
               const std::filesystem::path& install_dir, std::string_view program_name);

}  // namespace thelib::self_update
