#include "thelib/files/file_io.h"

#include <fcntl.h>
#include <limits.h>
#include <linux/fs.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <memory>
#include <random>

#include <fmt/format.h>

#include "thelib/errors.h"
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

// The named temporary files in use, for a signal handler: fixed slots, claimed and released with
// atomics, read without locks or allocation.
constexpr int kSlots = 256;
struct Slot {
  std::atomic<bool> claimed{false};
  std::atomic<bool> ready{false};
  char path[PATH_MAX];
};
Slot g_slots[kSlots];
std::atomic<bool> g_named_for_tests{false};

int claim_slot(const fs::path& path) {
  if (path.native().size() >= PATH_MAX) return -1;
  for (int i = 0; i < kSlots; ++i) {
    bool expected = false;
    if (g_slots[i].claimed.compare_exchange_strong(expected, true)) {
      std::memcpy(g_slots[i].path, path.c_str(), path.native().size() + 1);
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

// A hidden name beside the target. The temporary name adds 14 bytes to the target's; a long name
// is cut so that the result still fits the file system's limit of 255 bytes, which the target
// itself may nearly reach.
fs::path temp_candidate(const fs::path& target) {
  static thread_local std::random_device rd;
  const fs::path dir = target.has_parent_path() ? target.parent_path() : fs::path(".");
  std::string name = target.filename().string();
  if (name.size() > 255 - 14) name.resize(255 - 14);
  return dir / fmt::format(".{}.{:08x}.tmp", name, rd());
}

void on_signal(int sig) {
  remove_pending_files();
  ::signal(sig, SIG_DFL);
  ::raise(sig);
}

}  // namespace

void remove_pending_files() noexcept {
  for (auto& slot : g_slots)
    if (slot.ready.load()) ::unlink(slot.path);
}

void remove_pending_files_on_signals() {
  struct sigaction action {};
  action.sa_handler = on_signal;
  sigemptyset(&action.sa_mask);
  for (int sig : {SIGTERM, SIGINT, SIGHUP}) ::sigaction(sig, &action, nullptr);
}

void PendingFile::use_named_files_for_tests(bool named) { g_named_for_tests.store(named); }

Result<PendingFile> PendingFile::create(const fs::path& target) {
  const fs::path dir = target.has_parent_path() ? target.parent_path() : fs::path(".");
  PendingFile pending;
  pending.target_ = target;
  if (!g_named_for_tests.load()) {
    pending.fd_ = Fd(::open(dir.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666));
    if (pending.fd_.valid()) return pending;
    // Not every file system can hold a file without a name; any other failure is the folder's.
    if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) return fail(last_sys_error_text());
  }
  QM_TRY_ASSIGN(path, pending.create_named());
  pending.path_ = std::move(path);
  pending.slot_ = claim_slot(pending.path_);
  return pending;
}

Result<fs::path> PendingFile::create_named() {
  for (int attempt = 0; attempt < 16; ++attempt) {
    fs::path path = temp_candidate(target_);
    fd_ = Fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666));
    if (fd_.valid()) return path;
    if (errno != EEXIST) return fail(last_sys_error_text());
  }
  return fail(sys_error_text(EEXIST));
}

PendingFile::~PendingFile() {
  if (!path_.empty()) ::unlink(path_.c_str());
  release_slot(slot_);
}

Status PendingFile::commit(bool flush) {
  if (flush && ::fsync(fd_.get()) != 0) return fail(last_sys_error_text());
  if (path_.empty()) {
    // A file without a name gets one only now: linked under a fresh temporary name (a link cannot
    // replace an existing file), which the rename then moves over the target.
    const std::string proc = fmt::format("/proc/self/fd/{}", fd_.get());
    for (int attempt = 0; attempt < 16 && path_.empty(); ++attempt) {
      fs::path candidate = temp_candidate(target_);
      if (::linkat(AT_FDCWD, proc.c_str(), AT_FDCWD, candidate.c_str(), AT_SYMLINK_FOLLOW) == 0) path_ = candidate;
      else if (errno != EEXIST) return fail(last_sys_error_text());
    }
    if (path_.empty()) return fail(sys_error_text(EEXIST));
  }
  if (::close(fd_.release()) != 0) return fail(last_sys_error_text());
  if (::rename(path_.c_str(), target_.c_str()) != 0) return fail(last_sys_error_text());
  path_.clear();
  return {};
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
