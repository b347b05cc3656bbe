/*
 * Whole-file reads and an atomic replace, built on raw POSIX calls, with a local owner that closes
 * the descriptor on every return. Reads loop until read gives 0, writes loop in write_all until
 * every byte is out, and both retry on EINTR.
 */
#include "thelib/file_io.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <random>

#include <fmt/format.h>

#include "thelib/errors.h"
#include "thelib/strings.h"

namespace thelib {
namespace fs = std::filesystem;

namespace {

struct Fd {
  int fd = -1;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

// write may take fewer bytes than asked, so the rest is sent again until none remain.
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

}  // namespace

Result<std::string> read_file_bytes(const fs::path& path) {
  Fd f{::open(path.c_str(), O_RDONLY | O_CLOEXEC)};
  if (f.fd < 0) return fail(last_sys_error_text());
  std::string out;
  struct stat st{};
  // Only a regular file's size is a useful hint; the reserve is skipped for pipes or devices and
  // when fstat fails.
  if (::fstat(f.fd, &st) == 0 && S_ISREG(st.st_mode)) out.reserve(static_cast<std::size_t>(st.st_size));
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(f.fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(last_sys_error_text());
    }
    if (n == 0) break;
    out.append(buf, static_cast<std::size_t>(n));
  }
  return out;
}

Result<std::string> read_file_text(const fs::path& path) {
  QM_TRY_ASSIGN(bytes, read_file_bytes(path));
  if (!is_valid_utf8(bytes)) return fail("stream did not contain valid UTF-8");
  return bytes;
}

Status write_file_atomic(const fs::path& path, std::string_view bytes) {
  std::random_device rd;
  const fs::path dir = path.has_parent_path() ? path.parent_path() : fs::path(".");
  fs::path tmp;
  Fd f;
  for (int attempt = 0; attempt < 16 && f.fd < 0; ++attempt) {
    // The temporary name sits in the target's folder so the rename stays on one file system;
    // O_EXCL refuses a name already taken, and then another random one is tried, 16 at most.
    tmp = dir / fmt::format(".{}.{:08x}.tmp", path.filename().string(), rd());
    f.fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (f.fd < 0 && errno != EEXIST) return fail(last_sys_error_text());
  }
  if (f.fd < 0) return fail(sys_error_text(EEXIST));
  // Keep the target's permission bits when it exists.
  struct stat st{};
  if (::stat(path.c_str(), &st) == 0) ::fchmod(f.fd, st.st_mode & 07777);
  if (auto s = write_all(f.fd, bytes); !s || ::fsync(f.fd) != 0) {
    // When write_all succeeded the failure was fsync's, whose errno is still current.
    std::string err = s ? last_sys_error_text() : s.error();
    ::unlink(tmp.c_str());
    return fail(err);
  }
  ::close(f.fd);
  // Cleared so the owner's destructor does not close it a second time.
  f.fd = -1;
  if (::rename(tmp.c_str(), path.c_str()) != 0) {
    std::string err = last_sys_error_text();
    ::unlink(tmp.c_str());
    return fail(err);
  }
  return {};
}

}  // namespace thelib
