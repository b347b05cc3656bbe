#include "thelib/net/self_update.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <set>

#include <fmt/format.h>

#include "thelib/archive/compress.h"
#include "thelib/archive/zip_reader.h"
#include "thelib/errors.h"
#include "thelib/files/file_io.h"
#include "thelib/log.h"
#include "thelib/net/folder_swap.h"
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

// The release process signs with the trusted comment "version:<version>" (among other words): an
// older archive signed with the same key cannot stand in for the version offered.
Status check_signed_version(std::string_view comment, std::string_view version) {
  const std::string wanted = "version:" + std::string(version);
  std::size_t start = 0;
  while (start < comment.size()) {
    const std::size_t end = std::min(comment.find_first_of(" \t", start), comment.size());
    if (comment.substr(start, end - start) == wanted) return {};
    start = end + 1;
  }
  return fail(fmt::format("The update archive was not signed for version {} (its trusted comment: {})", version, comment));
}

// Every path below the folder, relative, folders with a final "/"; links are not followed.
Result<std::set<std::string>> tree_of(const fs::path& dir) {
  std::set<std::string> paths;
  std::error_code ec;
  for (fs::recursive_directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code type_ec;
    std::string relative = it->path().lexically_relative(dir).generic_string();
    if (it->symlink_status(type_ec).type() == fs::file_type::directory) relative += '/';
    paths.insert(std::move(relative));
  }
  if (ec) return fail(sys_error_text(ec));
  return paths;
}

std::string list_text(const std::set<std::string>& paths) {
  std::string text;
  for (const auto& path : paths)
    if (path != kInstalledList) text += path + "\n";
  return text;
}

// The paths of a list of installed files.
std::vector<std::string> listed_paths(const std::string& text) {
  std::vector<std::string> paths;
  for (std::size_t start = 0; start < text.size();) {
    const std::size_t end = std::min(text.find('\n', start), text.size());
    paths.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return paths;
}

// The swap replaces the whole install folder, so it may hold only what the last update listed or
// what this update brings: anything else belongs to someone else and would be deleted.
Status check_only_ours(const fs::path& install_dir, const std::set<std::string>& update) {
  std::set<std::string> known = update;
  const fs::path list = install_dir / kInstalledList;
  std::error_code ec;
  if (fs::exists(list, ec)) {
    auto text = read_file_text(list);
    if (!text) return fail("Failed to read the list of installed files: " + text.error());
    for (std::string& path : listed_paths(*text)) known.insert(std::move(path));
  }
  QM_TRY_ASSIGN(present, tree_of(install_dir));
  for (const auto& path : present) {
    if (path == kInstalledList || known.count(path)) continue;
    return fail(fmt::format("The install folder {} holds {}, which the application did not install; the update "
                            "would delete it and was not installed",
                            install_dir.string(), path));
  }
  return {};
}

// What the install folder holds in place of the running program.
enum class Holds { RunningProgram, NoProgram };

// The install folder must be the running program's own: compared as files (device and inode),
// not as path texts, which name whatever file now stands at the path. A folder that has lost its
// program (an update of an earlier build stopped half-way) is let through, for the update to
// make it whole again: what it holds of someone else's is kept by the check of what the
// application installed.
Result<Holds> check_holds_running_program(const fs::path& install_dir, std::string_view program_name,
                                          const fs::path& running_program) {
  struct stat installed, running;
  const fs::path program = install_dir / program_name;
  std::error_code ec;
  if (::lstat(program.c_str(), &installed) != 0 && errno == ENOENT && fs::is_directory(install_dir, ec)) {
    LOG_WARN(kLog, "The install folder {} has lost its program {}; the update puts a whole version in its place",
             install_dir.string(), program_name);
    return Holds::NoProgram;
  }
  if (::stat(program.c_str(), &installed) != 0 || ::stat(running_program.c_str(), &running) != 0 ||
      installed.st_dev != running.st_dev || installed.st_ino != running.st_ino)
    return fail(fmt::format("The install folder {} does not hold the running program: its {} is another file",
                            install_dir.string(), program_name));
  return Holds::RunningProgram;
}

constexpr const char* kUnpackFailed = "Failed to unpack the update: ";

std::vector<std::string> programs_of(const Install& request) {
  std::vector<std::string> programs = {request.program_name};
  programs.insert(programs.end(), request.helpers.begin(), request.helpers.end());
  return programs;
}

// A program the application starts must be a file of its own there with its run bit: a link
// could lead anywhere, and a helper that cannot run breaks what it serves from then on.
Status check_runnable(const fs::path& staging, const std::string& program) {
  struct stat st;
  if (::lstat((staging / program).c_str(), &st) != 0 || !S_ISREG(st.st_mode))
    return fail(fmt::format("The update does not hold the program {}", program));
  if ((st.st_mode & S_IXUSR) == 0) return fail(fmt::format("The update's program {} is not executable", program));
  return {};
}

// What takes the install folder's place must be the whole update, whatever happened to it since
// it was unpacked: everything its list names, and every program runnable.
Status check_whole(const fs::path& staging, const std::vector<std::string>& programs) {
  constexpr const char* kNotWhole = "The unpacked update is not whole ({}); the update was not installed";
  auto list = read_file_text(staging / kInstalledList);
  if (!list) return fail(fmt::format(kNotWhole, "its list of files: " + list.error()));
  for (const std::string& path : listed_paths(*list)) {
    std::error_code ec;
    const auto type = fs::symlink_status(staging / path, ec).type();
    if (type == fs::file_type::not_found || (path.ends_with('/') && type != fs::file_type::directory))
      return fail(fmt::format(kNotWhole, path + " is missing"));
  }
  for (const std::string& program : programs)
    if (auto runnable = check_runnable(staging, program); !runnable) return fail(fmt::format(kNotWhole, runnable.error()));
  return {};
}

// Settles what an interrupted update left beside the install folder; the caller holds the lock.
Status settle(const fs::path& install_dir) {
  if (auto recovered = folder_swap::recover(install_dir); !recovered)
    return fail("Failed to settle an interrupted update of " + install_dir.string() + ": " + recovered.error());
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

Status install(const Install& request, const minisign::PublicKey& key) {
  const fs::path& install_dir = request.install_dir;
  // One update at a time across every process of the install, from settling what an earlier one
  // left to the exchange: no other may remove or exchange the folder this one fills.
  QM_TRY_ASSIGN(lock, folder_swap::Lock::try_take(install_dir));
  if (!lock)
    return fail(fmt::format("Another instance of the application is installing an update into {}; this update was "
                            "not installed",
                            install_dir.string()));
  QM_TRY(settle(install_dir));
  QM_TRY_ASSIGN(comment, minisign::verify_file(key, request.archive, request.signature));
  LOG_INFO(kLog, "Update archive signature verified: {}", comment);
  QM_TRY(check_signed_version(comment, request.version));
  QM_TRY(check_entry_names(request.archive));
  QM_TRY_ASSIGN(holds, check_holds_running_program(install_dir, request.program_name, request.running_program));

  QM_TRY_ASSIGN(staging, folder_swap::make_staging(install_dir));
  const std::vector<std::string> programs = programs_of(request);
  // Unpacked, checked and listed in the staging folder, which goes again on any failure.
  std::set<std::string> tree;
  const Status ready = [&]() -> Status {
    auto unpacked = compress::unzip_to(request.archive, staging.string(), {.keep_unix_modes = true});
    if (!unpacked.ok()) return fail(kUnpackFailed + unpacked.error());
    for (const std::string& program : programs)
      if (auto runnable = check_runnable(staging, program); !runnable) return fail(kUnpackFailed + runnable.error());
    QM_TRY_ASSIGN(listed, tree_of(staging));
    if (auto ours = check_only_ours(install_dir, listed); !ours) {
      if (holds == Holds::RunningProgram) return ours;
      return fail(fmt::format("{}. The folder has lost its program {} as well: move what the application did not "
                              "install out of it, or install the application afresh",
                              ours.error(), request.program_name));
    }
    tree = std::move(listed);
    return write_file_bytes(staging / kInstalledList, list_text(tree));
  }();
  if (!ready) {
    (void)remove_tree(staging);
    return ready;
  }

  // A file that appeared since the check would go with the old folder.
  const auto failed = folder_swap::exchange(staging, install_dir, [&]() -> Status {
    QM_TRY(check_whole(staging, programs));
    return check_only_ours(install_dir, tree);
  });
  if (!failed) return {};
  if (failed->at == folder_swap::Failure::At::RemoveOld) {
    LOG_WARN(kLog, "Failed to remove the previous version at {}: {}", staging.string(), sys_error_text(failed->error));
    return {};
  }
  (void)remove_tree(staging);
  switch (failed->at) {
    case folder_swap::Failure::At::LastCheck:
      return fail(failed->message);
    case folder_swap::Failure::At::CannotExchange:
      // Two renames would leave the install path without a program between them.
      return fail(fmt::format("The file system of {} cannot exchange two folders in one step ({}), which an update "
                              "needs so that a whole program stays in place; the update was not installed",
                              install_dir.string(), sys_error_text(failed->error)));
    default:
      return fail("Failed to exchange the install folder with the update: " + sys_error_text(failed->error));
  }
}

Status recover(const fs::path& install_dir) {
  if (folder_swap::leftovers(install_dir).empty()) return {};
  auto lock = folder_swap::Lock::try_take(install_dir);
  if (!lock) return fail("Failed to settle an interrupted update of " + install_dir.string() + ": " + lock.error());
  if (!*lock) {
    LOG_INFO(kLog, "Another instance is installing an update into {}; what it prepares is left alone", install_dir.string());
    return {};
  }
  return settle(install_dir);
}

}  // namespace thelib::self_update
