#pragma once
// Update archives as the release process makes them (key pairs and signatures by Debian's
// minisign, ZIP archives by Python's zipfile), and an installed folder for them to replace.
#include <filesystem>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "test_env.h"

namespace qmtest {

struct KeyPair {
  std::filesystem::path secret;
  std::string pubkey_setting;  // Base64 of the public-key file, the build setting's form
};

// A key pair without a password, in `dir` under `name`.
KeyPair make_keys(const TempDir& dir, const std::string& name);

// The Base64 of the .minisig file made for `file`, as the update description carries it;
// `legacy` signs the file itself instead of its digest.
std::string sign(const KeyPair& keys, const std::filesystem::path& file, bool legacy = false);

// A ZIP archive in `dir` from a name-to-content object (names as given, "../" included).
std::filesystem::path make_zip(const TempDir& dir, const std::string& name, const nlohmann::json& entries);

// "<temp>/app" holding the program "quillmarsh" ("old program") and "resources/version".
struct InstalledApp {
  TempDir dir;
  std::filesystem::path app = dir / "app";
  InstalledApp();
  std::string program() const { return read_file(app / "quillmarsh"); }
  // What an update left beside the installed folder (staging, old or download files).
  std::vector<std::string> leftovers() const;
};

}  // namespace qmtest
