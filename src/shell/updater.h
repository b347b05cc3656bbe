#pragma once
// The self-update plugin: "check" asks the release server for a newer version, and
// "download_and_install" fetches, verifies and installs the update it found.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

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
    std::filesystem::path install_dir;  // the folder the update replaces; empty when unknown
    std::string no_install_dir;         // why it is unknown
    std::filesystem::path running_program;  // a path of the file the install folder must hold
    std::filesystem::path temp_dir;     // the application's own temporary folder
    std::string program_name = "quillmarsh";
    std::vector<std::string> helpers;  // the other programs started from the install folder
  };

  // From the plugin's configuration ({"endpoints", "pubkey", "tempDir"}, and "installDir" from a
  // harness, whose program then stands in for the running one).
  static thelib::Result<Settings> settings_from(const nlohmann::json& config, std::string current_version);

  explicit Updater(Settings settings) : settings_(std::move(settings)) {}

  // Null when the server offers nothing newer; else {available, version, body, currentVersion, date,
  // rid}, where rid names the offer for download_and_install. A new answer replaces earlier offers.
  thelib::Result<nlohmann::json> check();

  // Progress goes to `progress` as {"event": "Started", "data": {"contentLength"}}, then
  // {"event": "Progress", "data": {"chunkLength"}} per piece and {"event": "Finished"}.
  thelib::Status download_and_install(std::int64_t rid, const std::function<void(nlohmann::json)>& progress);

  // Settles an update that a kill interrupted; failures are logged.
  void recover();

  // What a restart starts: the install folder's program once an update replaced it (the running
  // one's file is gone then), else the running program.
  thelib::Result<std::string> program_to_restart() const;

 private:
  thelib::Result<std::filesystem::path> temp_file(const char* ext) const;

  Settings settings_;
  mutable std::mutex mutex_;
  std::map<std::int64_t, thelib::self_update::Update> offers_;
  std::int64_t next_rid_ = 1;
  bool installed_ = false;
  std::mutex install_mutex_;  // one swap of the install folder at a time
};

}  // namespace shell
