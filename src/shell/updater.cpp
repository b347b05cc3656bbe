#include "shell/updater.h"

#include <unistd.h>

#include <random>

#include <fmt/format.h>

#include "thelib/errors.h"
#include "thelib/files/file_io.h"
#include "thelib/log.h"
#include "thelib/net/download.h"
#include "thelib/net/release.h"
#include "thelib/platform/sys.h"

namespace shell {
namespace {

constexpr const char* kLog = "project::shell::updater";
namespace fs = std::filesystem;

fs::path executable_dir() {
  std::error_code ec;
  auto exe = fs::read_symlink("/proc/self/exe", ec);
  return ec ? fs::current_path() : exe.parent_path();
}

// A file beside the installed folder that the download goes to and that goes again afterwards.
fs::path download_path(const fs::path& install_dir) {
  std::random_device device;
  return install_dir.parent_path() / fmt::format(".{}.download-{:08x}.zip", install_dir.filename().string(), device());
}

// Only the release server's verified HTTPS is trusted for updates.
thelib::download::Options https_options() {
  thelib::download::Options options;
  options.https_only = true;
  return options;
}

}  // namespace

thelib::Result<Updater::Settings> Updater::settings_from(const nlohmann::json& config, std::string current_version) {
  Settings settings;
  settings.current_version = std::move(current_version);
  if (!config.is_object()) return thelib::fail("the updater plugin has no configuration");
  auto endpoints = config.find("endpoints");
  if (endpoints == config.end() || !endpoints->is_array() || endpoints->empty() || !endpoints->front().is_string())
    return thelib::fail("the updater plugin needs at least one endpoint");
  settings.endpoint = endpoints->front().get<std::string>();
  if (!thelib::net::is_https_url(settings.endpoint))
    return thelib::fail("the updater endpoint is not https: " + settings.endpoint);
  auto pubkey = config.find("pubkey");
  if (pubkey == config.end() || !pubkey->is_string()) return thelib::fail("the updater plugin needs a public key text");
  settings.pubkey = pubkey->get<std::string>();
  if (!settings.pubkey.empty()) {
    auto key = thelib::minisign::parse_public_key(settings.pubkey);
    if (!key) return thelib::fail("the updater's public key is not usable: " + key.error());
  }
  auto install = config.find("installDir");
  settings.install_dir = install != config.end() && install->is_string() && !install->get<std::string>().empty()
                             ? fs::path(install->get<std::string>())
                             : executable_dir();
  return settings;
}

thelib::Result<nlohmann::json> Updater::check() {
  LOG_INFO(kLog, "Checking for updates at {}", settings_.endpoint);
  std::random_device device;
  const fs::path file = fs::temp_directory_path() / fmt::format("quillmarsh-update-{:08x}.json", device());
  auto fetched = thelib::download::download_file(settings_.endpoint, file.string(), false, {}, https_options());
  thelib::Result<std::string> text = fetched ? thelib::read_file_bytes(file) : thelib::Result<std::string>(thelib::fail(fetched.error()));
  ::unlink(file.c_str());
  if (!text) return thelib::fail("Failed to check for updates: " + text.error());
  auto description = nlohmann::json::parse(*text, nullptr, false);
  if (description.is_discarded()) return thelib::fail("Failed to check for updates: the answer is not JSON");

  const std::string platform_key = thelib::sys::get_platform() + "-" + thelib::sys::get_arch();
  QM_TRY_ASSIGN(update, thelib::self_update::read_description(description, platform_key, settings_.current_version));
  if (!update) return nlohmann::json(nullptr);
  std::lock_guard lock(mutex_);
  const std::int64_t rid = next_rid_++;
  nlohmann::json offer = {{"available", true},       {"version", update->version}, {"body", update->notes},
                          {"currentVersion", settings_.current_version}, {"date", update->date}, {"rid", rid}};
  offers_.emplace(rid, std::move(*update));
  return offer;
}

thelib::Status Updater::download_and_install(std::int64_t rid, const std::function<void(nlohmann::json)>& progress) {
  thelib::self_update::Update update;
  {
    std::lock_guard lock(mutex_);
    auto it = offers_.find(rid);
    if (it == offers_.end()) return thelib::fail("resource id " + std::to_string(rid) + " is invalid");
    update = it->second;
  }
  QM_TRY_ASSIGN(key, thelib::minisign::parse_public_key(settings_.pubkey));
  LOG_INFO(kLog, "Downloading the update {} from {}", update.version, update.url);
  auto options = https_options();
  options.on_start = [&](std::uint64_t length) { progress({{"event", "Started"}, {"data", {{"contentLength", length}}}}); };
  options.on_chunk = [&](std::size_t length) { progress({{"event", "Progress"}, {"data", {{"chunkLength", length}}}}); };
  const fs::path archive = download_path(settings_.install_dir);
  auto done = thelib::download::download_file(update.url, archive.string(), false, {}, options);
  if (done) {
    progress({{"event", "Finished"}});
    done = thelib::self_update::install(archive.string(), update.signature, key, settings_.install_dir, settings_.program_name);
  }
  ::unlink(archive.c_str());
  if (!done) {
    LOG_ERROR(kLog, "The update {} was not installed: {}", update.version, done.error());
    return done;
  }
  LOG_INFO(kLog, "Installed the update {} into {}", update.version, settings_.install_dir.string());
  return {};
}

}  // namespace shell
