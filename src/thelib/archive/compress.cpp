#include "thelib/archive/compress.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <optional>
#include <string_view>
#include <utility>
#include <variant>

#include "thelib/log.h"
#include "thelib/errors.h"
#include "thelib/files/file_io.h"
#include "thelib/text/json.h"
#include "thelib/archive/zip_reader.h"

namespace thelib::compress {
namespace {
namespace fs = std::filesystem;
using json::debug_quote;

constexpr const char* kLog = "project::thelib::compress";
constexpr std::size_t kCopyBuffer = 8 * 1024;

class UniqueFd {
 public:
  explicit UniqueFd(int fd = -1) : fd_(fd) {}
  UniqueFd(UniqueFd&& other) noexcept : fd_(other.release()) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept {
    if (this != &other) {
      reset();
      fd_ = other.release();
    }
    return *this;
  }
  ~UniqueFd() { reset(); }
  int get() const { return fd_; }
  int release() { return std::exchange(fd_, -1); }
  void reset() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_;
};

// Why creating something failed: the system's error, or a symbolic link we will not follow.
struct FsFailure {
  int err = 0;
  bool symlink = false;
  std::string debug() const {
    if (symlink) return "Refused(\"a symbolic link is in the way; extraction never follows one\")";
    return sys_error_debug(err);
  }
};

Error report(std::string text) {
  LOG_ERROR(kLog, "{}", text);
  return fail(std::move(text));
}

FsFailure failure_at(int dir_fd, const std::string& name) {
  const int err = errno;
  struct stat st;
  if ((err == ELOOP || err == ENOTDIR) && ::fstatat(dir_fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
      S_ISLNK(st.st_mode))
    return {err, true};
  return {err, false};
}

// Opens (creating where missing) the folders of a relative path below the target folder, one
// component at a time and never through a symbolic link.
std::variant<UniqueFd, FsFailure> open_dirs(int root_fd, std::string_view relative) {
  UniqueFd dir(::fcntl(root_fd, F_DUPFD_CLOEXEC, 0));
  if (dir.get() < 0) return FsFailure{errno};
  std::size_t start = 0;
  while (start < relative.size()) {
    std::size_t end = relative.find('/', start);
    if (end == std::string_view::npos) end = relative.size();
    const std::string name(relative.substr(start, end - start));
    start = end + 1;
    constexpr int kFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
    int fd = ::openat(dir.get(), name.c_str(), kFlags);
    if (fd < 0 && errno == ENOENT) {
      if (::mkdirat(dir.get(), name.c_str(), 0777) != 0 && errno != EEXIST) return FsFailure{errno};
      fd = ::openat(dir.get(), name.c_str(), kFlags);
    }
    if (fd < 0) return failure_at(dir.get(), name);
    dir = UniqueFd(fd);
  }
  return dir;
}


// Streams one entry into its file; answers the debug description of what went wrong.
std::optional<std::string> copy_entry(zip::EntryReader& reader, int fd) {
  std::uint8_t buf[kCopyBuffer];
  for (;;) {
    auto r = reader.read(buf, sizeof buf);
    if (!r.ok()) return r.error().debug();
    if (r.value() == 0) return std::nullopt;
    if (!write_all(fd, std::string_view(reinterpret_cast<const char*>(buf), r.value())))
      return sys_error_debug(errno);
  }
}

std::string quoted(const fs::path& p) { return debug_quote(p.string()); }

}  // namespace

Status unzip_to(const std::string& zip_file, const std::string& output_dir) {
  LOG_DEBUG(kLog, "Unzipping {} to {}", debug_quote(zip_file), debug_quote(output_dir));
  const fs::path target(output_dir);
  std::error_code ec;
  fs::create_directories(target, ec);
  if (ec) return report("Failed to create directory " + quoted(target) + ": " + sys_error_debug(ec));

  UniqueFd archive_fd(::open(zip_file.c_str(), O_RDONLY | O_CLOEXEC));
  if (archive_fd.get() < 0) {
    const std::string why = sys_error_debug(errno);
    return report("Failed to open file " + debug_quote(zip_file) + ": " + why);
  }
  auto archive = zip::Archive::read(archive_fd.get());
  if (!archive.ok()) return report("Failed to read zip archive " + debug_quote(zip_file) + ": " + archive.error().debug());

  // The target itself may be reached through a link the user chose; below it nothing is.
  UniqueFd root(::open(output_dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (root.get() < 0) {
    const std::string why = sys_error_debug(errno);
    return report("Failed to create directory " + quoted(target) + ": " + why);
  }

  const auto& entries = archive.value().entries();
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const zip::Entry& entry = entries[i];
    auto opened = archive.value().open(i);
    if (!opened.ok()) return fail(opened.error().text());
    const std::string relative = zip::sanitized_path(entry.name);
    const fs::path out_path = target / relative;

    if (entry.is_dir()) {
      auto dir = open_dirs(root.get(), relative);
      if (auto* f = std::get_if<FsFailure>(&dir))
        return report("Failed to create directory " + quoted(out_path) + ": " + f->debug());
      continue;
    }

    const std::size_t slash = relative.rfind('/');
    const std::string_view parent_rel =
        slash == std::string::npos ? std::string_view() : std::string_view(relative).substr(0, slash);
    // A name with no ordinary component stands for the target folder itself, which cannot
    // become a file; "." lets the system say so.
    const std::string file_name = relative.empty() ? "." : relative.substr(slash == std::string::npos ? 0 : slash + 1);
    auto parent = open_dirs(root.get(), parent_rel);
    if (auto* f = std::get_if<FsFailure>(&parent))
      return report("Failed to create directory " + quoted(out_path.parent_path()) + ": " + f->debug());
    const int parent_fd = std::get<UniqueFd>(parent).get();
    UniqueFd file(::openat(parent_fd, file_name.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0666));
    if (file.get() < 0) {
      const std::string why = failure_at(parent_fd, file_name).debug();
      return report("Failed to create file " + quoted(out_path) + ": " + why);
    }
    if (auto err = copy_entry(*opened.value(), file.get()))
      return report("Failed to copy file " + quoted(out_path) + ": " + *err);
    // A delayed write error may only show at close.
    if (::close(file.release()) != 0) {
      const std::string why = sys_error_debug(errno);
      return report("Failed to copy file " + quoted(out_path) + ": " + why);
    }
  }
  return {};
}

}  // namespace thelib::compress
