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

// The Base64 of the .minisig file made for `file`, as the update description carries it, with
// the trusted comment of a release of `version`; `legacy` signs the file itself instead of its
// digest.
std::string sign(const KeyPair& keys, const std::filesystem::path& file, bool legacy = false,
                 const std::string& version = "0.8.0");

// A ZIP archive in `dir` from a name-to-content object (names as given, "../" included). A
// content is a text, or {"text", "mode"} for an entry with Unix permission bits.
std::filesystem::path make_zip(const TempDir& dir, const std::string& name, const nlohmann::json& entries);
// A runnable program's entry for make_zip.
nlohmann::json program(const std::string& text);
// The entries of an update: the program "quillmarsh" holding `program_text`, the render helper
// "quillmarsh-svg-render" beside it, and `more`.
nlohmann::json release_files(const std::string& program_text, nlohmann::json more = nlohmann::json::object());

// "<temp>/app" holding the program "quillmarsh" ("old program") and "resources/version", with the
// list of what was installed there.
struct InstalledApp {
  TempDir dir;
  std::filesystem::path app = dir / "app";
  InstalledApp();
  std::string program() const { return read_file(app / "quillmarsh"); }
  std::filesystem::path program_path() const { return app / "quillmarsh"; }
  // What an update left beside the installed folder (staging, old or download files); the lock
  // file stays by design.
  std::vector<std::string> leftovers() const;
};

}  // namespace qmtest
