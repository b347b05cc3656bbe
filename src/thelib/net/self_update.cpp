#include "thelib/net/self_update.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <random>

#include <fmt/format.h>

#include "thelib/archive/compress.h"
#include "thelib/archive/zip_reader.h"
#include "thelib/errors.h"
#include "thelib/files/file_io.h"
#include "thelib/log.h"
#include "thelib/net/release.h"
#include "thelib/text/version.h"

namespace thelib::self_update {
namespace {

constexpr const char* kLog = "project::thelib::self_update";
namespace fs = std::filesystem;

std::string text_member(const nlohmann::json& object, const char* key) {
  auto it = object.find(key);
  return it != object.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// A name beside `dir` that nothing uses yet: ".<name>.<what>-<random>".
fs::path sibling(const fs::path& dir, const char* what) {
  std::random_device device;
  return dir.parent_path() / fmt::format(".{}.{}-{:08x}", dir.filename().string(), what, device());
}

// The archive's names must stay inside the folder as they are written; the extraction would make
// such names safe, but an update that holds them was not made by our release process.
Status check_entry_names(const std::string& archive) {
  Fd fd(::open(archive.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd.valid()) return fail(last_sys_error_text());
  auto read = zip::Archive::read(fd.get());
  if (!read.ok()) return fail("Failed to read the update archive: " + read.error().text());
  const zip::Archive& zip = read.value();
  for (const auto& entry : zip.entries()) {
    // Both the stored bytes and the decoded name are checked: either may be what is written.
    for (std::string_view name : {zip.stored_name(entry), zip.name(entry)}) {
      bool escapes = name.empty() || name.front() == '/' || name.front() == '\\' ||
                     name.find('\\') != std::string_view::npos || name.find('\0') != std::string_view::npos;
      for (std::size_t start = 0; !escapes && start <= name.size();) {
        auto end = name.find('/', start);
        if (end == std::string_view::npos) end = name.size();
        if (name.substr(start, end - start) == "..") escapes = true;
        start = end + 1;
      }
      if (escapes) return fail("The update archive holds an entry outside its folder: " + std::string(name));
    }
  }
  return {};
}

Status remove_tree(const fs::path& dir) {
  std::error_code ec;
  fs::remove_all(dir, ec);
  if (ec) return fail(sys_error_text(ec));
  return {};
}

}  // namespace

Result<std::optional<Update>> read_description(const nlohmann::json& description, std::string_view platform_key,
                                               std::string_view current_version) {
  if (!description.is_object()) return fail("Invalid update description: not a JSON object");
  Update update;
  update.version = text_member(description, "version");
  if (update.version.empty()) return fail("Invalid update description: missing `version`");
  QM_TRY_ASSIGN(newer, version::compare_semver(update.version, ">", current_version));
  if (!newer) return std::optional<Update>();

  auto notes = description.find("notes");
  update.notes = notes != description.end() && (notes->is_string() || notes->is_object()) ? *notes : nlohmann::json("");
  update.date = text_member(description, "pub_date");
  auto platforms = description.find("platforms");
  if (platforms == description.end() || !platforms->is_object())
    return fail("Invalid update description: missing `platforms`");
  auto platform = platforms->find(std::string(platform_key));
  if (platform == platforms->end() || !platform->is_object())
    return fail(fmt::format("The update {} has no download for {}", update.version, platform_key));
  update.url = text_member(*platform, "url");
  update.signature = text_member(*platform, "signature");
  if (!net::is_https_url(update.url)) return fail("The update's download address is not https: " + update.url);
  if (update.signature.empty()) return fail("The update has no signature");
  return std::optional<Update>(std::move(update));
}

Status install(const std::string& archive, std::string_view signature, const minisign::PublicKey& key,
               const fs::path& install_dir, std::string_view program_name) {
  QM_TRY_ASSIGN(comment, minisign::verify_file(key, archive, signature));
  LOG_INFO(kLog, "Update archive signature verified: {}", comment);
  QM_TRY(check_entry_names(archive));

  const fs::path staging = sibling(install_dir, "staging");
  if (mkdir(staging.c_str(), 0755) != 0) return fail("Failed to create the staging folder: " + last_sys_error_text());
  auto unpacked = compress::unzip_to(archive, staging.string());
  struct stat st;
  if (unpacked.ok() && (stat((staging / program_name).c_str(), &st) != 0 || !S_ISREG(st.st_mode)))
    unpacked = fail(fmt::format("The update does not hold the program {}", program_name));
  if (!unpacked.ok()) {
    (void)remove_tree(staging);
    return fail("Failed to unpack the update: " + unpacked.error());
  }

  const fs::path old = sibling(install_dir, "old");
  if (rename(install_dir.c_str(), old.c_str()) != 0) {
    auto error = last_sys_error_text();
    (void)remove_tree(staging);
    return fail("Failed to move the installed folder aside: " + error);
  }
  if (rename(staging.c_str(), install_dir.c_str()) != 0) {
    auto error = last_sys_error_text();
    if (rename(old.c_str(), install_dir.c_str()) != 0)
      LOG_ERROR(kLog, "Failed to put the installed folder back from {}: {}", old.string(), last_sys_error_text());
    (void)remove_tree(staging);
    return fail("Failed to move the update into place: " + error);
  }
  if (auto removed = remove_tree(old); !removed.ok())
    LOG_WARN(kLog, "Failed to remove the previous version at {}: {}", old.string(), removed.error());
  return {};
}

}  // namespace thelib::self_update
