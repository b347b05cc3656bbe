#include "thelib/files/file_io.h"

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <linux/fs.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <set>
#include <tuple>
#include <vector>

#include <fmt/format.h>

#include "thelib/errors.h"
#include "thelib/files/file_path.h"
#include "thelib/platform/xattr.h"
#include "thelib/text/strings.h"

namespace thelib {
namespace fs = std::filesystem;

Result<Fd> open_for_reading(const fs::path& path, std::string_view not_a_file) {
  Fd fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  if (!fd.valid()) return fail(last_sys_error_text());
  struct stat st{};
  if (::fstat(fd.get(), &st) != 0) return fail(last_sys_error_text());
  if (!S_ISREG(st.st_mode)) {
    if (!not_a_file.empty()) return fail(std::string(not_a_file));
    return fail(sys_error_text(S_ISDIR(st.st_mode) ? EISDIR : EINVAL));
  }
  // Reads of a regular file block anyway; clearing the flag keeps later users of the descriptor
  // from meeting EAGAIN on the odd file system that honours it.
  const int flags = ::fcntl(fd.get(), F_GETFL);
  if (flags < 0 || ::fcntl(fd.get(), F_SETFL, flags & ~O_NONBLOCK) != 0) return fail(last_sys_error_text());
  return fd;
}

Result<std::size_t> read_some(int fd, char* buf, std::size_t size) {
  for (;;) {
    const ssize_t n = ::read(fd, buf, size);
    if (n >= 0) return static_cast<std::size_t>(n);
    if (errno != EINTR) return fail(last_sys_error_text());
  }
}

std::ptrdiff_t pread_full(int fd, std::uint64_t offset, void* buf, std::size_t size) {
  auto* p = static_cast<std::uint8_t*>(buf);
  std::size_t done = 0;
  while (done < size) {
    const ssize_t n = ::pread(fd, p + done, size - done, static_cast<off_t>(offset + done));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return -1;
    if (n == 0) break;
    done += static_cast<std::size_t>(n);
  }
  return static_cast<std::ptrdiff_t>(done);
}

Status write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(last_sys_error_text());
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

Result<std::uint64_t> copy_fd(int in, int out, std::uint64_t limit) {
  std::uint64_t done = 0;
  bool in_kernel = true;
  std::unique_ptr<char[]> buf;
  constexpr std::size_t kBuf = 128 * 1024;
  while (done < limit) {
    const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(limit - done, 1u << 30));
    if (in_kernel) {
      ssize_t n = ::copy_file_range(in, nullptr, out, nullptr, want, 0);
      if (n > 0) {
        done += static_cast<std::uint64_t>(n);
        continue;
      }
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && errno != EXDEV && errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP && errno != EBADF &&
          errno != EPERM && errno != ETXTBSY)
        return fail(last_sys_error_text());
      // Some file systems refuse the kernel copy, and some answer 0 for files they cannot size
      // (pseudo-files): from here a plain read tells the data and the real end.
      in_kernel = false;
    }
    if (!buf) buf.reset(new char[kBuf]);
    QM_TRY_ASSIGN(n, read_some(in, buf.get(), std::min(want, kBuf)));
    if (n == 0) break;
    QM_TRY(write_all(out, std::string_view(buf.get(), n)));
    done += n;
  }
  return done;
}

Result<std::string> read_file_bytes(const fs::path& path) {
  QM_TRY_ASSIGN(f, open_for_reading(path));
  std::string out;
  struct stat st{};
  if (::fstat(f.get(), &st) == 0) out.reserve(static_cast<std::size_t>(st.st_size));
  char buf[65536];
  QM_TRY(read_chunks(f.get(), buf, sizeof buf, [&out](std::string_view chunk) -> Status {
    out.append(chunk);
    return {};
  }));
  return out;
}

Result<std::string> read_file_text(const fs::path& path) {
  QM_TRY_ASSIGN(bytes, read_file_bytes(path));
  if (!is_valid_utf8(bytes)) return fail("stream did not contain valid UTF-8");
  return bytes;
}

namespace {

// The named temporary files and draft folders in use, for a signal handler: fixed slots, claimed
// and released with atomics, read without locks or allocation.
constexpr int kSlots = 256;
// A file; a folder with its content; or the empty entry that holds a name for a draft about to
// replace it, removed only while it is still that entry (its device and inode).
enum class SlotKind { file, tree, placeholder };
struct Slot {
  std::atomic<bool> claimed{false};
  std::atomic<bool> ready{false};
  std::atomic<SlotKind> kind{SlotKind::file};
  dev_t dev = 0;
  ino_t ino = 0;
  char path[PATH_MAX];
};
Slot g_slots[kSlots];
std::atomic<bool> g_named_for_tests{false};

int claim_slot(const fs::path& path, SlotKind kind = SlotKind::file, const struct stat* entry = nullptr) {
  if (path.native().size() >= PATH_MAX) return -1;
  for (int i = 0; i < kSlots; ++i) {
    bool expected = false;
    if (g_slots[i].claimed.compare_exchange_strong(expected, true)) {
      std::memcpy(g_slots[i].path, path.c_str(), path.native().size() + 1);
      g_slots[i].kind.store(kind);
      g_slots[i].dev = entry ? entry->st_dev : 0;
      g_slots[i].ino = entry ? entry->st_ino : 0;
      g_slots[i].ready.store(true);
      return i;
    }
  }
  return -1;  // more writers than slots: the rest are removed by their owners only
}

void release_slot(int slot) {
  if (slot < 0) return;
  g_slots[slot].ready.store(false);
  g_slots[slot].claimed.store(false);
}

// Removes a folder with its content from a signal handler: system calls only, no allocation.
// Deeper folders than this are left to remove_abandoned_drafts() of a later run.
constexpr int kHandlerDepth = 16;
void remove_tree_in_handler(int parent, const char* name, int depth) noexcept {
  const int fd = ::openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd >= 0) {
    alignas(struct dirent64) char buf[2048];
    // Entries removed while listing may shift the rest: list again until a pass removes nothing.
    for (bool removed = true; removed;) {
      removed = false;
      ::lseek(fd, 0, SEEK_SET);
      for (ssize_t n; (n = ::getdents64(fd, buf, sizeof buf)) > 0;) {
        for (ssize_t at = 0; at < n;) {
          const auto* entry = reinterpret_cast<const struct dirent64*>(buf + at);
          at += entry->d_reclen;
          const char* e = entry->d_name;
          if (e[0] == '.' && (e[1] == 0 || (e[1] == '.' && e[2] == 0))) continue;
          if (::unlinkat(fd, e, 0) == 0) removed = true;
          else if (errno == EISDIR && depth < kHandlerDepth) {
            remove_tree_in_handler(fd, e, depth + 1);
            removed = true;
          }
        }
      }
    }
    ::close(fd);
  }
  ::unlinkat(parent, name, AT_REMOVEDIR);
}

void on_signal(int sig) {
  remove_pending_files();
  ::signal(sig, SIG_DFL);
  ::raise(sig);
}

}  // namespace

void remove_pending_files() noexcept {
  const int saved = errno;
  for (auto& slot : g_slots) {
    if (!slot.ready.load()) continue;
    switch (slot.kind.load()) {
      case SlotKind::file: ::unlink(slot.path); break;
      case SlotKind::tree: remove_tree_in_handler(AT_FDCWD, slot.path, 0); break;
      case SlotKind::placeholder: {
        struct stat st{};
        if (::lstat(slot.path, &st) == 0 && st.st_dev == slot.dev && st.st_ino == slot.ino)
          ::unlinkat(AT_FDCWD, slot.path, S_ISDIR(st.st_mode) ? AT_REMOVEDIR : 0);
        break;
      }
    }
  }
  errno = saved;
}

void remove_pending_files_on_signals() {
  struct sigaction action {};
  action.sa_handler = on_signal;
  sigemptyset(&action.sa_mask);
  for (int sig : {SIGTERM, SIGINT, SIGHUP, SIGXFSZ}) ::sigaction(sig, &action, nullptr);
}

namespace {

// ".qm-<pid>-<16 hex digits>": unique to this process and call, and what remove_abandoned_drafts
// looks for.
std::string draft_token() {
  static thread_local std::random_device rd;
  return fmt::format(".qm-{}-{:08x}{:08x}", ::getpid(), rd(), rd());
}

// Locks a draft for its whole life. False when it is no longer ours: a clean-up of another
// process took it for abandoned between its creation and the lock.
bool hold(int fd) {
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    // A file system without locks: the draft goes unlocked, and no later run takes it away.
    return errno != EWOULDBLOCK;
  }
  struct stat st{};
  return ::fstat(fd, &st) == 0 && st.st_nlink > 0;
}

// A new hidden draft in `dir`, file or folder, made exclusively and locked: the one way drafts
// get a name before they are whole, so that remove_abandoned_drafts knows every one.
struct Held {
  std::string path;
  Fd fd;
};
Result<Held> make_held(const std::string& dir, const std::string& suffix, bool folder) {
  for (int attempt = 0; attempt < 16; ++attempt) {
    std::string path = file_path::join_path(dir, draft_token() + suffix);
    const bool made = folder ? ::mkdir(path.c_str(), 0777) == 0
                             : Fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666)).valid();
    if (!made) {
      if (errno == EEXIST) continue;
      return fail(last_sys_error_text());
    }
    Fd fd(::open(path.c_str(), (folder ? O_RDONLY | O_DIRECTORY : O_WRONLY) | O_NOFOLLOW | O_CLOEXEC));
    // Gone already: a clean-up of another process took it for abandoned before the lock.
    if (!fd.valid() && errno == ENOENT) continue;
    if (!fd.valid()) return fail(last_sys_error_text());
    if (hold(fd.get())) return Held{std::move(path), std::move(fd)};
  }
  return fail(sys_error_text(EEXIST));
}

// A name in `dir` for a nameless file, locked first through its descriptor, so that the name is
// a held draft from its first instant.
Result<std::string> link_held(int fd, const std::string& dir) {
  // Nobody else can reach a file without a name: the lock is only refused where locks are not
  // kept at all, and then the name goes unlocked, as drafts do there.
  (void)::flock(fd, LOCK_EX | LOCK_NB);
  const std::string proc = fmt::format("/proc/self/fd/{}", fd);
  for (int attempt = 0; attempt < 16; ++attempt) {
    std::string path = file_path::join_path(dir, draft_token() + ".tmp");
    if (::linkat(AT_FDCWD, proc.c_str(), AT_FDCWD, path.c_str(), AT_SYMLINK_FOLLOW) == 0) return path;
    if (errno != EEXIST) return fail(last_sys_error_text());
  }
  return fail(sys_error_text(EEXIST));
}

// A new file without a name in `dir`; nothing where the file system cannot hold one.
Result<std::optional<Fd>> open_nameless(const std::string& dir) {
  if (g_named_for_tests.load()) return std::optional<Fd>();
  Fd fd(::open(dir.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666));
  if (fd.valid()) return std::optional<Fd>(std::move(fd));
  // Not every file system can hold a file without a name; any other failure is the folder's.
  if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) return fail(last_sys_error_text());
  return std::optional<Fd>();
}

std::mutex g_placeholder_mutex;
std::function<void(const std::string&)> g_placeholder_hook;

std::function<void(const std::string&)> placeholder_hook() {
  std::lock_guard lock(g_placeholder_mutex);
  return g_placeholder_hook;
}

// Gives the hidden draft at `path` the name `to` unless something is there (false then); the
// draft's path and slot are given up once it has the name.
Result<bool> name_draft(std::string& path, int& slot, const std::string& to, bool folder) {
  const auto between = placeholder_hook();
  Renamed renamed = Renamed::unsupported;
  if (!between) {
    QM_TRY_ASSIGN(how, rename_without_replacing(path, to, true, !folder));
    renamed = how;
  }
  if (renamed == Renamed::taken) return false;
  if (renamed == Renamed::unsupported) {
    // Neither a safe rename nor links here: the name is taken by an empty entry of ours first,
    // which the whole draft then replaces in one rename. Until then a signal removes that entry,
    // as it removes the draft.
    const bool made = folder ? ::mkdir(to.c_str(), 0700) == 0
                             : Fd(::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600)).valid();
    if (!made) {
      if (errno == EEXIST) return false;
      return fail(last_sys_error_text());
    }
    struct stat placeholder{};
    const int held = ::lstat(to.c_str(), &placeholder) == 0 ? claim_slot(to, SlotKind::placeholder, &placeholder) : -1;
    if (between) between(to);
    const bool moved = ::rename(path.c_str(), to.c_str()) == 0;
    const int why = errno;
    release_slot(held);
    if (!moved) {
      // Something was put into that folder meanwhile: it is not ours to take.
      if (folder && (why == ENOTEMPTY || why == EEXIST)) return false;
      ::remove(to.c_str());
      return fail(sys_error_text(why));
    }
  }
  path.clear();
  release_slot(std::exchange(slot, -1));
  return true;
}

}  // namespace

void PendingFile::use_named_files_for_tests(bool named) { g_named_for_tests.store(named); }

void set_placeholder_claims_for_tests(std::function<void(const std::string&)> between) {
  std::lock_guard lock(g_placeholder_mutex);
  g_placeholder_hook = std::move(between);
}

Result<PendingFile> PendingFile::create(const fs::path& target) {
  const std::string dir = target.has_parent_path() ? target.parent_path().string() : std::string(".");
  PendingFile pending;
  pending.target_ = target;
  QM_TRY_ASSIGN(nameless, open_nameless(dir));
  if (nameless) {
    pending.fd_ = std::move(*nameless);
    return pending;
  }
  QM_TRY_ASSIGN(held, make_held(dir, ".tmp", false));
  pending.path_ = std::move(held.path);
  pending.slot_ = claim_slot(pending.path_);
  pending.fd_ = std::move(held.fd);
  return pending;
}

PendingFile::~PendingFile() {
  if (!path_.empty()) ::unlink(path_.c_str());
  release_slot(slot_);
}

Status PendingFile::commit(bool flush) {
  if (flush && ::fsync(fd_.get()) != 0) return fail(last_sys_error_text());
  if (into_draft_) {
    if (::close(fd_.release()) != 0) return fail(last_sys_error_text());
    return {};
  }
  if (path_.empty()) {
    // A file without a name gets one only now, a held draft's (a link cannot replace an existing
    // file), which the rename then moves over the target.
    const std::string dir = target_.has_parent_path() ? target_.parent_path().string() : std::string(".");
    QM_TRY_ASSIGN(linked, link_held(fd_.get(), dir));
    path_ = std::move(linked);
    slot_ = claim_slot(path_);
  }
  if (::close(fd_.release()) != 0) return fail(last_sys_error_text());
  if (::rename(path_.c_str(), target_.c_str()) != 0) return fail(last_sys_error_text());
  path_.clear();
  return {};
}

Result<DraftFile> DraftFile::create(const std::string& dir) {
  remove_abandoned_drafts(dir);
  DraftFile draft;
  draft.dir_ = dir;
  QM_TRY_ASSIGN(nameless, open_nameless(dir));
  if (nameless) {
    draft.fd_ = std::move(*nameless);
    return draft;
  }
  QM_TRY_ASSIGN(held, make_held(dir, ".tmp", false));
  draft.slot_ = claim_slot(held.path);
  draft.path_ = std::move(held.path);
  draft.fd_ = std::move(held.fd);
  return draft;
}

DraftFile::~DraftFile() {
  if (!path_.empty()) ::unlink(path_.c_str());
  release_slot(slot_);
}

Result<bool> DraftFile::link_as(const std::string& name) {
  if (path_.empty()) {
    const std::string proc = fmt::format("/proc/self/fd/{}", fd_.get());
    if (::linkat(AT_FDCWD, proc.c_str(), AT_FDCWD, name.c_str(), AT_SYMLINK_FOLLOW) == 0) return true;
    if (errno == EEXIST) return false;
    return fail(last_sys_error_text());
  }
  return name_draft(path_, slot_, name, false);
}

Result<DraftFolder> DraftFolder::create(const std::string& dir, std::string_view kind) {
  remove_abandoned_drafts(dir);
  QM_TRY_ASSIGN(held, make_held(dir, "." + std::string(kind), true));
  DraftFolder folder;
  folder.slot_ = claim_slot(held.path, SlotKind::tree);
  folder.path_ = std::move(held.path);
  folder.fd_ = std::move(held.fd);
  return folder;
}

DraftFolder::~DraftFolder() {
  std::error_code ec;
  if (!path_.empty()) fs::remove_all(path_, ec);
  release_slot(slot_);
}

Result<bool> DraftFolder::rename_as(const std::string& name) { return name_draft(path_, slot_, name, true); }

Result<Fd> Output::draft_for(const std::string& path) const {
  Fd fd(::fcntl(draft_->fd(), F_DUPFD_CLOEXEC, 0));
  if (!fd.valid()) return fail(last_sys_error_text());
  draft_->written_as_ = path;
  return fd;
}

Status Output::make_parent_dirs(const std::string& path) const {
  return draft_ ? Status() : file_path::make_parent_dirs(path);
}

Status Output::write(const std::string& path, std::string_view bytes) const {
  if (!draft_) return write_file_atomic(output_target(path), bytes);
  QM_TRY_ASSIGN(fd, draft_for(path));
  return write_all(fd.get(), bytes);
}

Status Output::write_in_place(const std::string& path, std::string_view bytes) const {
  if (!draft_) return write_file_bytes(path, bytes);
  QM_TRY_ASSIGN(fd, draft_for(path));
  return write_all(fd.get(), bytes);
}

Result<PendingFile> Output::pending(const std::string& path, bool through_link) const {
  if (!draft_) return PendingFile::create(through_link ? output_target(path) : fs::path(path));
  QM_TRY_ASSIGN(fd, draft_for(path));
  PendingFile pending;
  pending.target_ = path;
  pending.into_draft_ = true;
  pending.fd_ = std::move(fd);
  return pending;
}

Status Output::copy_from(const fs::path& from, const std::string& path) const {
  if (!draft_) return thelib::copy_file(from, fs::path(path));
  QM_TRY_ASSIGN(in, open_for_reading(from));
  QM_TRY_ASSIGN(fd, draft_for(path));
  return copy_into(in.get(), std::move(fd));
}

Result<Renamed> rename_without_replacing(const std::string& from, const std::string& to, bool rename, bool link) {
  if (rename) {
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return Renamed::done;
    if (errno == EEXIST) return Renamed::taken;
    if (errno == EXDEV) return Renamed::unsupported;
    // File systems that cannot rename without replacing still refuse to link over a name.
    if (errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP) return fail(last_sys_error_text());
  }
  if (link) {
    if (::link(from.c_str(), to.c_str()) == 0) {
      ::unlink(from.c_str());
      return Renamed::done;
    }
    if (errno == EEXIST) return Renamed::taken;
    if (errno != EXDEV && errno != EPERM && errno != EOPNOTSUPP && errno != EMLINK) return fail(last_sys_error_text());
  }
  return Renamed::unsupported;
}

namespace {

constexpr long kOldDraftAge = 3600;
std::atomic<long> g_clock_ahead{0};

bool is_hex(std::string_view s) { return !s.empty() && s.find_first_not_of("0123456789abcdef") == std::string_view::npos; }

// What a draft of this version is by its name ".qm-<pid>-<16 hex>.<kind>", as make_held makes
// them: a file being written, a folder of split pieces, a folder being filled.
enum class DraftKind { none, file, pieces, folder };
DraftKind draft_kind(std::string_view name) {
  if (!name.starts_with(".qm-")) return DraftKind::none;
  name.remove_prefix(4);
  const std::size_t dash = name.find('-');
  const std::string_view pid = name.substr(0, dash);
  if (dash == 0 || dash == std::string_view::npos || pid.find_first_not_of("0123456789") != std::string_view::npos)
    return DraftKind::none;
  name.remove_prefix(dash + 1);
  if (name.size() < 17 || name[16] != '.' || !is_hex(name.substr(0, 16))) return DraftKind::none;
  const std::string_view kind = name.substr(17);
  if (kind == "tmp") return DraftKind::file;
  if (kind == "pieces") return DraftKind::pieces;
  if (kind == "folder") return DraftKind::folder;
  return DraftKind::none;
}

// Whether the entry could be a draft of that kind: this user's, a regular file or a folder as
// the kind says, and a folder of pieces holding regular files only. Anything else that only
// carries such a name (a link, a FIFO, a folder of folders, someone else's) is not ours.
bool fits_draft(const std::string& path, const struct stat& st, DraftKind kind, std::time_t untouched_before = 0) {
  if (st.st_uid != ::geteuid()) return false;
  if (untouched_before && st.st_ctim.tv_sec >= untouched_before) return false;
  if (kind == DraftKind::file) return S_ISREG(st.st_mode);
  if (!S_ISDIR(st.st_mode)) return false;
  if (kind == DraftKind::folder) return true;
  std::error_code ec;
  for (fs::directory_iterator it(path, ec), end; !ec && it != end; it.increment(ec)) {
    struct stat piece{};
    if (::lstat(it->path().c_str(), &piece) != 0 || !fits_draft(it->path().string(), piece, DraftKind::file, untouched_before))
      return false;
  }
  return !ec;
}

void remove_entry(const std::string& path, const struct stat& st) {
  std::error_code ec;
  if (S_ISDIR(st.st_mode)) fs::remove_all(path, ec);
  else ::unlink(path.c_str());
}

// What older versions left: a file ".qm-<8 hex>.tmp" (with the output's extension after it) or a
// folder ".qm-<8 hex>.pieces" of split pieces.
DraftKind old_draft_kind(std::string_view name) {
  if (!name.starts_with(".qm-") || name.size() < 4 + 8 + 1 || !is_hex(name.substr(4, 8)) || name[12] != '.')
    return DraftKind::none;
  const std::string_view rest = name.substr(13);
  if (rest == "pieces") return DraftKind::pieces;
  if (rest == "tmp" || (rest.starts_with("tmp.") && rest.size() > 4)) return DraftKind::file;
  return DraftKind::none;
}

// An older version's temporary, once untouched long enough. Those versions held no lock; what
// they did with the name tells when it is safe. A writer renamed its output over the empty file,
// or wrote into it by name and moved it away at once: a file that no writer changes any more
// stays until a rename that would make it again. The status change time counts, which no writer
// can set back (copies set the modification time of the source). A folder of pieces goes only
// when it holds nothing but untouched files.
void remove_old_draft(const std::string& path, DraftKind kind) {
  const std::time_t limit = std::time(nullptr) + g_clock_ahead.load() - kOldDraftAge;
  struct stat st{};
  if (::lstat(path.c_str(), &st) == 0 && fits_draft(path, st, kind, limit)) remove_entry(path, st);
}

// A draft of this version whose lock no process holds (its writer ended, however): removed,
// unless what stands at the name now is not the draft that was locked.
void remove_if_unlocked(const std::string& path, DraftKind kind) {
  struct stat named{};
  if (::lstat(path.c_str(), &named) != 0 || !fits_draft(path, named, kind)) return;
  const int how = S_ISDIR(named.st_mode) ? O_RDONLY | O_DIRECTORY : O_RDONLY | O_NONBLOCK;
  Fd fd(::open(path.c_str(), how | O_NOFOLLOW | O_CLOEXEC));
  if (!fd.valid() || ::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) return;
  struct stat held{};
  if (::fstat(fd.get(), &held) != 0 || ::lstat(path.c_str(), &named) != 0 || held.st_dev != named.st_dev ||
      held.st_ino != named.st_ino || !fits_draft(path, named, kind))
    return;
  remove_entry(path, named);
}

}  // namespace

void set_clock_ahead_for_tests(long seconds) { g_clock_ahead.store(seconds); }

void remove_abandoned_drafts(const std::string& dir) {
  // By path and inode: a folder removed and made again under its name, or another folder that
  // got the inode of a removed one, is looked at anew.
  static std::mutex mutex;
  static std::set<std::tuple<dev_t, ino_t, std::string>> seen;
  struct stat st{};
  if (::stat(dir.c_str(), &st) != 0) return;
  {
    std::lock_guard lock(mutex);
    if (!seen.insert({st.st_dev, st.st_ino, dir}).second) return;
  }
  std::error_code ec;
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (!name.starts_with(".qm-")) continue;
    const std::string path = file_path::join_path(dir, name);
    if (const DraftKind kind = draft_kind(name); kind != DraftKind::none) remove_if_unlocked(path, kind);
    else if (const DraftKind old = old_draft_kind(name); old != DraftKind::none) remove_old_draft(path, old);
  }
}

Status write_file_atomic(const fs::path& path, std::string_view bytes) {
  QM_TRY_ASSIGN(pending, PendingFile::create(path));
  // Keep the target's permission bits when it exists.
  struct stat st{};
  if (::stat(path.c_str(), &st) == 0) ::fchmod(pending.fd(), st.st_mode & 07777);
  QM_TRY(write_all(pending.fd(), bytes));
  return pending.commit();
}

fs::path output_target(const fs::path& path) {
  std::error_code ec;
  if (!fs::is_symlink(path, ec)) return path;
  const fs::path resolved = fs::weakly_canonical(path, ec);
  return ec ? path : resolved;
}

Status write_file_bytes(const fs::path& path, std::string_view bytes) {
  Fd f(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
  if (!f.valid()) return fail(last_sys_error_text());
  QM_TRY(write_all(f.get(), bytes));
  if (::close(f.release()) != 0) return fail(last_sys_error_text());
  return {};
}

Status copy_file(const fs::path& from, const fs::path& to) {
  QM_TRY_ASSIGN(in, open_for_reading(from));
  struct stat in_st{};
  if (::fstat(in.get(), &in_st) != 0) return fail(last_sys_error_text());
  struct stat out_st{};
  if (::stat(to.c_str(), &out_st) == 0 && out_st.st_dev == in_st.st_dev && out_st.st_ino == in_st.st_ino)
    return fail(sys_error_text(EEXIST));

  Fd out(::open(to.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, in_st.st_mode & 0777));
  if (!out.valid()) return fail(last_sys_error_text());
  return copy_into(in.get(), std::move(out));
}

Status copy_into(int in, Fd out) {
  struct stat in_st{};
  if (::fstat(in, &in_st) != 0) return fail(last_sys_error_text());
  if (::ioctl(out.get(), FICLONE, in) != 0) QM_TRY(copy_fd(in, out.get()));
  if (::fchmod(out.get(), in_st.st_mode & 07777) != 0) return fail(last_sys_error_text());
  platform::copy_xattrs(in, out.get());
  const struct timespec times[2] = {in_st.st_atim, in_st.st_mtim};
  ::futimens(out.get(), times);
  if (::close(out.release()) != 0) return fail(last_sys_error_text());
  return {};
}

Status move_file(const fs::path& from, const fs::path& to) {
  if (::rename(from.c_str(), to.c_str()) == 0) return {};
  QM_TRY(thelib::copy_file(from, to));
  if (::unlink(from.c_str()) != 0) return fail(last_sys_error_text());
  return {};
}

}  // namespace thelib
