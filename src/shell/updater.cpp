/*
 * Reads the updater's settings from the plugin configuration, then serves two steps that must come
 * in order. check fetches the release description over https, keeps the update it names under a
 * fresh rid and returns that offer. download_and_install takes an rid from the latest check,
 * downloads the archive and installs it into the install folder with the configured minisign key.
 * mutex_ guards the offers, the rid counter and the installed flag, and is never held across a
 * download. install_mutex_ lets only one install or recovery touch the install folder at a time.
 */
#include "shell/updater.h"

#include <unistd.h>

#include <fmt/format.h>

#include "thelib/errors.h"
#include "thelib/files/file_io.h"
#include "thelib/files/file_path.h"
#include "thelib/log.h"
#include "thelib/net/download.h"
#include "thelib/net/release.h"
#include "thelib/platform/process.h"
#include "thelib/platform/sys.h"
#include "thelib/svg/svg.h"

namespace shell {
namespace {

constexpr const char* kLog = "project::shell::updater";
namespace fs = std::filesystem;

// Answers the member's text, or an empty string when the member is missing or is not a string, so
// an absent optional folder and a wrongly typed one read alike.
std::string text_member(const nlohmann::json& config, const char* key) {
  auto it = config.find(key);
  return it != config.end() && it->is_string() ? it->get<std::string>() : std::string();
}

}  // namespace

thelib::Result<Updater::Settings> Updater::settings_from(const nlohmann::json& config, std::string current_version) {
  Settings settings;
  settings.current_version = std::move(current_version);
  settings.helpers = {thelib::svg::kRenderHelperName};
  if (!config.is_object()) return thelib::fail("the updater plugin has no configuration");
  auto endpoints = config.find("endpoints");
  // Only the first endpoint is used; any others are never tried.
  if (endpoints == config.end() || !endpoints->is_array() || endpoints->empty() || !endpoints->front().is_string())
    return thelib::fail("the updater plugin needs at least one endpoint");
  settings.endpoint = endpoints->front().get<std::string>();
  if (!thelib::net::is_https_url(settings.endpoint))
    return thelib::fail("the updater endpoint is not https: " + settings.endpoint);
  auto pubkey = config.find("pubkey");
  if (pubkey == config.end() || !pubkey->is_string()) return thelib::fail("the updater plugin needs a public key text");
  settings.pubkey = pubkey->get<std::string>();
  // An empty key text passes here unparsed; a non-empty one is parsed now, so an unusable key
  // fails when the settings are read rather than at install time.
  if (!settings.pubkey.empty()) {
    auto key = thelib::minisign::parse_public_key(settings.pubkey);
    if (!key) return thelib::fail("the updater's public key is not usable: " + key.error());
  }
  settings.temp_dir = text_member(config, "tempDir");
  // A harness's installDir takes precedence: the update then goes into that folder, and the
  // program there stands in for the running one.
  if (const std::string install = text_member(config, "installDir"); !install.empty()) {
    settings.install_dir = install;
    settings.running_program = settings.install_dir / settings.program_name;
  } else if (auto exe = thelib::process::current_exe()) {
    // Never another folder in its place: the update replaces the folder it is given. The running
    // image is named by the link itself: its path text may now name another file.
    settings.running_program = "/proc/self/exe";
    settings.install_dir = fs::path(*exe).parent_path();
  } else {
    // install_dir stays empty, which both download_and_install and recover test; the settings
    // still succeed, so checking for updates keeps working.
    settings.no_install_dir = "No update can be installed: " + exe.error();
  }
  return settings;
}

thelib::Result<fs::path> Updater::temp_file(const char* ext) const {
  if (settings_.temp_dir.empty()) return thelib::fail("the application's temporary folder is unknown");
  QM_TRY_ASSIGN(path, thelib::file_path::new_temp_file_path(settings_.temp_dir.string(), ext));
  return fs::path(path);
}

thelib::Result<nlohmann::json> Updater::check() {
  LOG_INFO(kLog, "Checking for updates at {}", settings_.endpoint);
  auto file = temp_file("json");
  // Each step runs only when the one before it succeeded and otherwise carries that error forward,
  // so the single unlink below covers every path once the file was named.
  thelib::Status fetched =
      file ? thelib::download::download_file(settings_.endpoint, file->string(), false, {},
                                             thelib::download::https_only_options())
           : thelib::Status(thelib::fail(file.error()));
  thelib::Result<std::string> text = fetched ? thelib::read_file_bytes(*file) : thelib::Result<std::string>(thelib::fail(fetched.error()));
  if (file) ::unlink(file->c_str());
  if (!text) return thelib::fail("Failed to check for updates: " + text.error());
  // Parsed without exceptions; a malformed answer comes back as a discarded value.
  auto description = nlohmann::json::parse(*text, nullptr, false);
  if (description.is_discarded()) return thelib::fail("Failed to check for updates: the answer is not JSON");

  const std::string platform_key = thelib::sys::get_platform() + "-" + thelib::sys::get_arch();
  QM_TRY_ASSIGN(update, thelib::self_update::read_description(description, platform_key, settings_.current_version));
  std::lock_guard lock(mutex_);
  // Only the latest answer can be installed; an offer it superseded is freed.
  offers_.clear();
  // Reached only after clearing, so an answer with no update also voids every earlier rid.
  if (!update) return nlohmann::json(nullptr);
  // Rids start at 1 and only grow, so an rid from a superseded check is never reused and fails the
  // lookup in download_and_install.
  const std::int64_t rid = next_rid_++;
  nlohmann::json offer = {{"available", true},       {"version", update->version}, {"body", update->notes},
                          {"currentVersion", settings_.current_version}, {"date", update->date}, {"rid", rid}};
  offers_.emplace(rid, std::move(*update));
  return offer;
}

thelib::Status Updater::download_and_install(std::int64_t rid, const std::function<void(nlohmann::json)>& progress) {
  thelib::self_update::Update update;
  {
    // The offer is copied out so mutex_ is not held during the download; a check running meanwhile
    // may drop the offer without harm.
    std::lock_guard lock(mutex_);
    auto it = offers_.find(rid);
    if (it == offers_.end()) return thelib::fail("resource id " + std::to_string(rid) + " is invalid");
    update = it->second;
  }
  if (settings_.install_dir.empty()) return thelib::fail(settings_.no_install_dir);
  QM_TRY_ASSIGN(key, thelib::minisign::parse_public_key(settings_.pubkey));
  QM_TRY_ASSIGN(archive, temp_file("zip"));
  // Held across both download and install, so a second call, or recover, waits until this one is
  // done with the folder.
  std::lock_guard installing(install_mutex_);
  LOG_INFO(kLog, "Downloading the update {} from {}", update.version, update.url);
  auto options = thelib::download::https_only_options();
  options.on_start = [&](std::uint64_t length) { progress({{"event", "Started"}, {"data", {{"contentLength", length}}}}); };
  options.on_chunk = [&](std::size_t length) { progress({{"event", "Progress"}, {"data", {{"chunkLength", length}}}}); };
  auto done = thelib::download::download_file(update.url, archive.string(), false, {}, options);
  if (done) {
    progress({{"event", "Finished"}});
    done = thelib::self_update::install({archive.string(), update.signature, update.version, settings_.install_dir,
                                         settings_.program_name, settings_.helpers, settings_.running_program},
                                        key);
  }
  ::unlink(archive.c_str());
  if (!done) {
    LOG_ERROR(kLog, "The update {} was not installed: {}", update.version, done.error());
    return done;
  }
  LOG_INFO(kLog, "Installed the update {} into {}", update.version, settings_.install_dir.string());
  std::lock_guard lock(mutex_);
  // Erasing the rid keeps a finished offer from being installed twice; installed_ makes
  // program_to_restart name the new program.
  offers_.erase(rid);
  installed_ = true;
  return {};
}

void Updater::recover() {
  if (settings_.install_dir.empty()) return;
  std::lock_guard installing(install_mutex_);
  if (auto recovered = thelib::self_update::recover(settings_.install_dir); !recovered)
    LOG_ERROR(kLog, "{}", recovered.error());
}

thelib::Result<std::string> Updater::program_to_restart() const {
  {
    std::lock_guard lock(mutex_);
    // After a successful install, the install folder's program is named by path, because the
    // running program's file was replaced.
    if (installed_) return (settings_.install_dir / settings_.program_name).string();
  }
  return thelib::process::current_exe();
}

}  // namespace shell
