#pragma once
// The self-update plugin: "check" asks the release server for a newer version, and
// "download_and_install" fetches, verifies and installs the update it found.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <string>

#include <nlohmann/json.hpp>

#include "thelib/net/self_update.h"
#include "thelib/result.h"

namespace shell {

class Updater {
 public:
  struct Settings {
    std::string endpoint;        // an https URL of the update description
    std::string pubkey;          // Base64 of the minisign public-key file
    std::string current_version;
    std::filesystem::path install_dir;  // the folder the update replaces
    std::string program_name = "quillmarsh";
  };

  // From the plugin's configuration ({"endpoints", "pubkey"}, and "installDir" from a harness).
  static thelib::Result<Settings> settings_from(const nlohmann::json& config, std::string current_version);

  explicit Updater(Settings settings) : settings_(std::move(settings)) {}

  // Null when the server offers nothing newer; else {available, version, body, currentVersion, date,
  // rid}, where rid names the offer for download_and_install.
  thelib::Result<nlohmann::json> check();

  // Progress goes to `progress` as {"event": "Started", "data": {"contentLength"}}, then
  // {"event": "Progress", "data": {"chunkLength"}} per piece and {"event": "Finished"}.
  thelib::Status download_and_install(std::int64_t rid, const std::function<void(nlohmann::json)>& progress);

 private:
  Settings settings_;
  std::mutex mutex_;
  std::map<std::int64_t, thelib::self_update::Update> offers_;
  std::int64_t next_rid_ = 1;
};

}  // namespace shell
