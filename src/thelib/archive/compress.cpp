#include "thelib/archive/compress.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <random>
#include <string_view>
#include <utility>
#include <variant>

#include <fmt/format.h>

#include "thelib/archive/zip_reader.h"
#include "thelib/errors.h"
#include "thelib/files/file_io.h"
#include "thelib/log.h"
#include "thelib/text/json.h"

namespace thelib::compress {
namespace {
namespace fs = std::filesystem;
using json::debug_quote;

constexpr const char* kLog = "project::thelib::compress";
// Large enough that a big entry costs few writes, as the other extractors do.
constexpr std::size_t kCopyBuffer = 256 * 1024;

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
std::variant<Fd, FsFailure> open_dirs(int root_fd, std::string_view relative) {
  Fd dir(::fcntl(root_fd, F_DUPFD_CLOEXEC, 0));
  if (!dir.valid()) return FsFailure{errno};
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
    dir = Fd(fd);
  }
  return dir;
}

// An entry's bytes go to a file of their own in the entry's folder, which takes the entry's
// name only once the CRC-32 and size have matched: a damaged entry never replaces a good file,
// and taking a name (unlike writing) never reaches through a hard link already there. The file
// has no name while it is written where the file system allows, so a killed extraction leaves
// nothing behind; elsewhere it has a hidden temporary one.
class EntryFile {
 public:
  static std::variant<EntryFile, FsFailure> create(int dir_fd, const std::string& name, std::minstd_rand& rng) {
    EntryFile file(dir_fd, name, rng);
    // What stands at the name decides, as creating the file in place would have.
    struct stat st;
    if (::fstatat(dir_fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
      if (S_ISLNK(st.st_mode)) return FsFailure{ELOOP, true};
      if (S_ISDIR(st.st_mode)) return FsFailure{EISDIR};
      file.name_taken_ = true;
    }
    file.fd_ = Fd(::openat(dir_fd, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666));
    if (file.fd_.valid()) return file;
    if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) return FsFailure{errno};
    for (int attempt = 0; !file.fd_.valid(); ++attempt) {
      file.temp_name_ = file.temp_name();
      file.fd_ = Fd(::openat(dir_fd, file.temp_name_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666));
      if (!file.fd_.valid() && (errno != EEXIST || attempt == 16)) return FsFailure{errno};
    }
    file.temp_linked_ = true;
    return file;
  }
  EntryFile(EntryFile&& other) noexcept
      : dir_fd_(other.dir_fd_), name_(std::move(other.name_)), rng_(other.rng_),
        temp_name_(std::move(other.temp_name_)), fd_(std::move(other.fd_)), name_taken_(other.name_taken_),
        temp_linked_(std::exchange(other.temp_linked_, false)), placed_(other.placed_) {}
  ~EntryFile() {
    if (temp_linked_) ::unlinkat(dir_fd_, temp_name_.c_str(), 0);
  }
  int fd() const { return fd_.get(); }

  // Finishing takes three steps, each answering errno on failure. The unnamed file gets a
  // name while its descriptor, the only way to reach it, is open: the entry's own where that
  // is free (the common case, and no rename needed), else a temporary one.
  int link() {
    if (temp_linked_) return 0;
    const std::string proc = "/proc/self/fd/" + std::to_string(fd_.get());
    if (!name_taken_) {
      if (::linkat(AT_FDCWD, proc.c_str(), dir_fd_, name_.c_str(), AT_SYMLINK_FOLLOW) == 0) {
        placed_ = true;
        return 0;
      }
      if (errno != EEXIST) return errno;
    }
    for (int attempt = 0;; ++attempt) {
      temp_name_ = temp_name();
      if (::linkat(AT_FDCWD, proc.c_str(), dir_fd_, temp_name_.c_str(), AT_SYMLINK_FOLLOW) == 0) break;
      if (errno != EEXIST || attempt == 16) return errno;
    }
    temp_linked_ = true;
    return 0;
  }
  // A delayed write error may only show here.
  int close() { return ::close(fd_.release()) == 0 ? 0 : errno; }
  // Takes the entry's name, replacing whatever file had it.
  int rename() {
    if (placed_) return 0;
    if (::renameat(dir_fd_, temp_name_.c_str(), dir_fd_, name_.c_str()) != 0) return errno;
    temp_linked_ = false;
    return 0;
  }

 private:
  EntryFile(int dir_fd, std::string name, std::minstd_rand& rng) : dir_fd_(dir_fd), name_(std::move(name)), rng_(&rng) {}
  std::string temp_name() const {
    return fmt::format(".{}.{:08x}.tmp", std::string_view(name_).substr(0, 255 - 14), (*rng_)());
  }
  int dir_fd_;
  std::string name_;
  std::minstd_rand* rng_;
  std::string temp_name_;
  Fd fd_;
  bool name_taken_ = false;   // something stood at the name when the file was created
  bool temp_linked_ = false;  // the temporary name exists
  bool placed_ = false;       // the file has the entry's name
};

// Streams one entry into its file in large writes; answers the debug description of what
// went wrong.
std::optional<std::string> copy_entry(zip::EntryReader& reader, int fd, std::uint8_t* buf) {
  std::size_t filled = 0;
  for (;;) {
    auto r = reader.read(buf + filled, kCopyBuffer - filled);
    if (!r.ok()) return r.error().debug();
    filled += r.value();
    if (r.value() != 0 && filled < kCopyBuffer) continue;
    if (filled > 0 && !write_all(fd, std::string_view(reinterpret_cast<const char*>(buf), filled)))
      return sys_error_debug(errno);
    if (r.value() == 0) return std::nullopt;
    filled = 0;
  }
}

std::string quoted(const fs::path& p) { return debug_quote(p.string()); }

// The debug form of a system error from its text ("... (os error N)"), which is all that the
// file helpers answer; any other text stays as it is.
std::string debug_of(const std::string& text) {
  constexpr std::string_view kMark = " (os error ";
  const std::size_t at = text.rfind(kMark);
  if (at == std::string::npos || text.back() != ')') return text;
  return sys_error_debug(std::atoi(text.c_str() + at + kMark.size()));
}

// Refuses an archive that would fill the target's file system before anything is written.
Status check_free_space(const zip::Archive& archive, int root_fd, const fs::path& target) {
  std::uint64_t total = 0;
  for (const zip::Entry& e : archive.entries())
    if (!archive.is_dir(e)) total = e.uncompressed_size > UINT64_MAX - total ? UINT64_MAX : total + e.uncompressed_size;
  struct statvfs fs_info;
  if (::fstatvfs(root_fd, &fs_info) != 0) return {};  // no figure to go by
  const std::uint64_t free = static_cast<std::uint64_t>(fs_info.f_bavail) * fs_info.f_frsize;
  if (total <= free) return {};
  return report(fmt::format("Not enough free space in {}: the archive holds {} bytes, {} bytes are free",
                            quoted(target), total, free));
}

}  // namespace

Status unzip_to(const std::string& zip_file, const std::string& output_dir, const UnzipOptions& options) {
  LOG_DEBUG(kLog, "Unzipping {} to {}", debug_quote(zip_file), debug_quote(output_dir));
  const fs::path target(output_dir);
  const fs::path shown = options.named_as.empty() ? target : fs::path(options.named_as);
  std::error_code ec;
  fs::create_directories(target, ec);
  if (ec) return report("Failed to create directory " + quoted(shown) + ": " + sys_error_debug(ec));

  // Never waits on a FIFO: anything but a regular file fails here.
  auto archive_fd = open_for_reading(zip_file);
  if (!archive_fd.ok()) return report("Failed to open file " + debug_quote(zip_file) + ": " + debug_of(archive_fd.error()));
  auto read = zip::Archive::read(archive_fd->get());
  if (!read.ok()) return report("Failed to read zip archive " + debug_quote(zip_file) + ": " + read.error().debug());
  const zip::Archive& archive = read.value();

  // The target itself may be reached through a link the user chose; below it nothing is.
  Fd root(::open(output_dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!root.valid()) {
    const std::string why = sys_error_debug(errno);
    return report("Failed to create directory " + quoted(shown) + ": " + why);
  }
  QM_TRY(check_free_space(archive, root.get(), shown));

  auto buf = std::make_unique<std::uint8_t[]>(kCopyBuffer);
  std::minstd_rand rng(std::random_device{}());
  Fd parent_dir;
  std::string parent_rel_open;
  const auto& entries = archive.entries();
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const zip::Entry& entry = entries[i];
    auto opened = archive.open(i);
    if (!opened.ok()) return fail(opened.error().text());
    const std::string relative = zip::sanitized_path(std::string(archive.name(entry)));
    const fs::path out_path = shown / relative;

    if (archive.is_dir(entry)) {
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
    // Entries of one folder tend to follow each other: its descriptor serves them all.
    if (!parent_dir.valid() || parent_rel != parent_rel_open) {
      auto parent = open_dirs(root.get(), parent_rel);
      if (auto* f = std::get_if<FsFailure>(&parent))
        return report("Failed to create directory " + quoted(out_path.parent_path()) + ": " + f->debug());
      parent_dir = std::move(std::get<Fd>(parent));
      parent_rel_open = parent_rel;
    }
    const int parent_fd = parent_dir.get();
    auto created = EntryFile::create(parent_fd, file_name, rng);
    if (auto* f = std::get_if<FsFailure>(&created))
      return report("Failed to create file " + quoted(out_path) + ": " + f->debug());
    EntryFile& file = std::get<EntryFile>(created);
    if (auto err = copy_entry(*opened.value(), file.fd(), buf.get()))
      return report("Failed to copy file " + quoted(out_path) + ": " + *err);
    if (options.keep_unix_modes && entry.unix_mode != 0 && ::fchmod(file.fd(), entry.unix_mode & 0755) != 0)
      return report("Failed to set the mode of " + quoted(out_path) + ": " + sys_error_debug(errno));
    if (int err = file.link()) return report("Failed to create file " + quoted(out_path) + ": " + sys_error_debug(err));
    if (int err = file.close()) return report("Failed to copy file " + quoted(out_path) + ": " + sys_error_debug(err));
    if (int err = file.rename())
      return report("Failed to create file " + quoted(out_path) + ": " + sys_error_debug(err));
  }
  return {};
}

}  // namespace thelib::compress
