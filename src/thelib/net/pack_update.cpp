/*
 * Keeps a pack folder current from the release server. update_pack first settles leftovers of an
 * interrupted swap. It then fetches the JSON description into the downloads folder and compares
 * its version with the installed version.txt. When the description is newer, it downloads the
 * https archive, unpacks it into "<kind>_new" and swaps the "<kind>" folder inside it into the
 * target through folder_swap. Last, it removes the archive and the unpack folder and reads the new
 * version.txt. Every download, the Windows installer included, goes through fetch and so through
 * download::https_only_options.
 */
#include "thelib/net/pack_update.h"

#include "thelib/archive/compress.h"
#include "thelib/errors.h"
#include "thelib/files/file_io.h"
#include "thelib/log.h"
#include "thelib/net/download.h"
#include "thelib/net/folder_swap.h"
#include "thelib/net/release.h"
#include "thelib/text/json.h"
#include "thelib/text/strings.h"
#include "thelib/text/version.h"

namespace thelib::pack_update {
namespace fs = std::filesystem;
namespace {

// The records belong to the update commands, whose steps these are.
constexpr const char* kLog = "project::commands::updater_cmd";

// Everything the updates fetch comes from the release server or a pack URL, both https: a
// redirect must not lead to plain http, where anyone on the way could swap the pack.

Status fetch(const std::string& url, const fs::path& file) {
  return download::download_file(url, file.string(), false, {}, download::https_only_options());
}

bool is_dotted_version(std::string_view text) {
  int parts = 1;
  bool digit = false;
  for (char c : text) {
    if (c >= '0' && c <= '9') {
      digit = true;
    } else if (c == '.' && digit) {
      ++parts;
      digit = false;
    } else {
      return false;
    }
  }
  return digit && parts >= 2 && parts <= 3;
}

Result<std::string> read_version_file(const fs::path& file) {
  // Trimmed, so "1.2\n" compares as "1.2".
  QM_TRY_ASSIGN(text, read_file_text(file));
  return std::string(trim_unicode(text));
}

// The installed pack's version: "0" without a "version.txt".
Result<std::string> installed_version(const fs::path& target) {
  const fs::path file = target / "version.txt";
  std::error_code ec;
  // An error from exists counts as a missing file and gives "0".
  if (!fs::exists(file, ec)) return std::string("0");
  return read_version_file(file);
}

// A fresh, empty unpack folder; what was left there by an earlier run goes first.
Status clear_unpack_folder(const fs::path& unpack, const Pack& pack) {
  std::error_code ec;
  // When unpack_folder_errors_fail is false, a failure here is only logged, and unzip then meets
  // whatever is left in the folder.
  if (fs::exists(unpack, ec)) {
    fs::remove_all(unpack, ec);
    if (ec) {
      if (pack.unpack_folder_errors_fail) return fail(sys_error_text(ec));
      LOG_ERROR(kLog, "Failed to remove the existing unzipped directory: {}", sys_error_text(ec));
    }
  }
  fs::create_directories(unpack, ec);
  if (ec) {
    if (pack.unpack_folder_errors_fail) return fail(sys_error_text(ec));
    LOG_ERROR(kLog, "Failed to create the unzipped directory: {}", sys_error_text(ec));
  }
  return {};
}

// Puts the unpacked folder in place of the installed one in one exchange, so that a reader finds
// one whole pack at every instant (where the file system cannot exchange, by two renames that
// `recover_swap` settles after a kill). Failures are logged; the update answers as it would.
Status replace_target(const fs::path& fresh, const fs::path& target, const std::string& kind) {
  std::error_code ec;
  // symlink_status means a link named like the folder does not count. A missing folder answers
  // success with the target unchanged.
  if (!fs::is_directory(fs::symlink_status(fresh, ec))) {
    LOG_ERROR(kLog, "The {}.zip holds no {} folder; the installed {} stay", kind, kind, kind);
    return {};
  }
  const fs::path parent = target.parent_path();
  // This is the only failure replace_target returns.
  if (parent.empty() || !target.has_filename()) return fail("Failed to get the parent dir of the target dir");
  fs::create_directories(parent, ec);
  if (ec) LOG_ERROR(kLog, "Failed to create the {} directory: {}", kind, sys_error_text(ec));

  const auto failed = folder_swap::swap(fresh, target);
  if (!failed) return {};
  // MoveIn and Exchange mean the new folder did not get in. Every other stage is logged as a
  // failure to remove the old folder.
  if (failed->at == folder_swap::Failure::At::MoveIn || failed->at == folder_swap::Failure::At::Exchange) {
    LOG_ERROR(kLog, "Failed to rename dir: from {} to {}. Error: {}", json::debug_quote(fresh.string()),
              json::debug_quote(target.string()), sys_error_debug(failed->error));
  } else {
    LOG_ERROR(kLog, "Failed to remove the existing {} directory: {}", kind, sys_error_text(failed->error));
  }
  return {};
}

// Refuses paths whose text is not valid UTF-8.
Result<fs::path> utf8_path(const fs::path& path, const char* error) {
  if (!is_valid_utf8(path.string())) return fail(error);
  return path;
}

}  // namespace

void recover_swap(const fs::path& target) {
  // Earlier builds moved the installed pack aside to ".<name>.old"; what a kill left there is
  // settled the same way, after the newer leftovers.
  const fs::path earlier_aside = target.parent_path() / ("." + target.filename().string() + ".old");
  // A braced list is evaluated left to right, so folder_swap::recover runs before settle_aside.
  // Each failure is logged, and neither stops the other. Example: target "/d/functions" gives the
  // aside "/d/.functions.old".
  for (const Status& recovered : {folder_swap::recover(target), folder_swap::settle_aside(earlier_aside, target)})
    if (!recovered) LOG_ERROR(kLog, "Failed to settle an interrupted update of {}: {}", target.string(), recovered.error());
}

bool is_newer_version(std::string_view remote, std::string_view installed) {
  if (is_dotted_version(remote) && is_dotted_version(installed)) {
    // When compare_semver gives no answer, bytes decide, where "0.9" > "0.10".
    if (auto newer = version::compare_semver(remote, ">", installed)) return *newer;
  }
  return remote > installed;
}

Result<Outcome> update_pack(const Pack& pack, const Folders& folders) {
  const std::string& kind = pack.kind;
  recover_swap(folders.target);
  const fs::path downloads = folders.app_data / "downloads";
  const std::string description_url = net::release_url("/res/" + kind + "/for-app-" + folders.version_dir + ".json");
  LOG_INFO(kLog, "check {} from: {}", kind, description_url);

  QM_TRY_ASSIGN(description_file, utf8_path(downloads / ("latest-" + kind + ".json"), "Failed to get the latest data file path"));
  QM_TRY(fetch(description_url, description_file));
  auto text = read_file_text(description_file);
  if (!text) return fail("Failed to read the latest data file: " + description_file.string() + ", Error:" + text.error());
  auto description = json::parse(*text);
  if (!description) return fail("Failed to parse the data json: " + description.error());
  const json::Json* version = description->is_object() && description->contains("version") ? &(*description)["version"] : nullptr;
  // A missing or non-string version gives "0". Example: with no version.txt, "0" against "0" is
  // not newer, so nothing is fetched.
  const std::string remote = version && version->is_string() ? version->get<std::string>() : "0";
  LOG_INFO(kLog, "found remote version: {}", remote);

  QM_TRY_ASSIGN(installed, installed_version(folders.target));
  if (!is_newer_version(remote, installed)) {
    LOG_INFO(kLog, "It's already the latest version: {}", installed);
    return Outcome{false, installed};
  }
  LOG_INFO(kLog, "Update the {} to version: {}", kind, remote);

  const json::Json* url = description->contains("url") ? &(*description)["url"] : nullptr;
  if (!url || !url->is_string()) return fail("Invalid " + kind + ".json, missing url");
  // The pack URL from the description must itself be https; fetch also refuses redirects to http.
  if (!net::is_https_url(url->get<std::string>()))
    return fail("The " + kind + " pack is fetched only over https, not from " + url->get<std::string>());
  QM_TRY_ASSIGN(archive, utf8_path(downloads / (kind + ".zip"), "Failed to get the destination file path"));
  QM_TRY(fetch(url->get<std::string>(), archive));

  QM_TRY_ASSIGN(unpack, utf8_path(downloads / (kind + "_new"), "Failed to get the unzipped directory path"));
  QM_TRY(clear_unpack_folder(unpack, pack));
  // On failure the archive and unpack folder stay; the next run's clear_unpack_folder empties the
  // latter.
  if (auto unzipped = compress::unzip_to(archive.string(), unpack.string()); !unzipped) {
    LOG_ERROR(kLog, "Failed to unzip the {}.zip: {}", kind, unzipped.error());
    return fail(unzipped.error());
  }
  // The archive must hold a folder named after the kind. Example: functions.zip unpacks to
  // downloads/functions_new/functions.
  QM_TRY(replace_target(unpack / kind, folders.target, kind));

  std::error_code ec;
  // These cleanups run after the swap, so a failure here fails the call although the new pack is
  // already in place.
  fs::remove(archive, ec);
  if (ec) return fail(sys_error_text(ec));
  fs::remove_all(unpack, ec);
  if (ec) return fail(sys_error_text(ec));

  const fs::path version_file = folders.target / "version.txt";
  auto fresh_version = read_version_file(version_file);
  if (!fresh_version) LOG_ERROR(kLog, "Failed to read the version file: {}", version_file.string());
  // The version comes from the installed folder, not the description. An unreadable file still
  // answers updated with "0".
  return Outcome{true, fresh_version ? *fresh_version : "0"};
}

bool is_valid_installer_version(std::string_view version) {
  // Example: "1.2.0-beta+3" passes; "", "1..2" and "1/2" fail.
  if (version.empty() || version.find("..") != std::string_view::npos) return false;
  for (char c : version) {
    const bool ok = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '.' || c == '+' || c == '-';
    if (!ok) return false;
  }
  return true;
}

Result<fs::path> download_windows_installer(const std::string& version, const fs::path& app_data) {
  // The version is put into the URL as it is.
  const std::string url = net::release_url("/app/v" + version + "/Quillmarsh_" + version + "_x64-setup.exe");
  LOG_INFO(kLog, "download windows installer from: {}", url);
  QM_TRY_ASSIGN(file, utf8_path(app_data / "downloads" / "quillmarsh-installer.exe", "Failed to get the installer file path"));
  QM_TRY(fetch(url, file));
  return file;
}

}  // namespace thelib::pack_update
