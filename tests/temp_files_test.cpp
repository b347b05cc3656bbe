// Writers that are killed half-way leave no temporary file behind; reads at an offset.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "test_env.h"
#include "thelib/files/file_io.h"

namespace {
namespace fs = std::filesystem;

// Counts every entry directly in the folder, files and subfolders alike; the tests expect 1, the
// target alone, so any leftover pending file shows up as a second entry.
int entries(const fs::path& dir) {
  int n = 0;
  for ([[maybe_unused]] const auto& e : fs::directory_iterator(dir)) ++n;
  return n;
}

// A child starts a pending file over `target`, writes into it and is then killed by `sig`.
int killed_writer(const fs::path& target, int sig, bool named) {
  // The pipe holds the parent back until the child has written its megabyte, so the signal always
  // lands while the pending file exists and holds data.
  int ready[2];
  if (::pipe(ready) != 0) return -1;
  const pid_t child = ::fork();
  if (child == 0) {
    thelib::PendingFile::use_named_files_for_tests(named);
    // SIGKILL cannot be caught, so no removal handler is installed for it, and the test expects
    // the unnamed mode to leave nothing even then.
    if (sig != SIGKILL) thelib::remove_pending_files_on_signals();
    auto pending = thelib::PendingFile::create(target);
    if (!pending || !thelib::write_all(pending->fd(), std::string(1 << 20, 'x'))) ::_exit(2);
    (void)!::write(ready[1], "r", 1);
    ::pause();
    ::_exit(3);
  }
  char byte;
  (void)!::read(ready[0], &byte, 1);
  ::close(ready[0]);
  ::close(ready[1]);
  ::kill(child, sig);
  int status = 0;
  ::waitpid(child, &status, 0);
  // Answers the signal that ended the child, or -1 for a normal exit; the test requires the signal
  // sent, so a handler that catches it must still let the child die by it.
  return WIFSIGNALED(status) ? WTERMSIG(status) : -1;
}

TEST(TempFiles, KilledWritersLeaveNothingAndTheTargetUntouched) {
  qmtest::TempDir dir;
  const fs::path target = dir.write("settings.json", "old");
  struct Case {
    int sig;
    bool named;
  } cases[] = {{SIGKILL, false}, {SIGTERM, false}, {SIGTERM, true}, {SIGINT, true}};
  for (const auto& c : cases) {
    // Entries are counted only after all ten rounds, so a pending file left by any one of them
    // raises the count above 1.
    for (int round = 0; round < 10; ++round) ASSERT_EQ(killed_writer(target, c.sig, c.named), c.sig);
    EXPECT_EQ(entries(dir.path()), 1) << "signal " << c.sig << (c.named ? ", named" : "");
    EXPECT_EQ(qmtest::read_file(target), "old");
  }
}

TEST(TempFiles, CommittedFileReplacesTheTargetWithItsMode) {
  qmtest::TempDir dir;
  const fs::path target = dir.write("a.txt", "old");
  // Mode 0600 lets the test check that the replacing file takes over the target's mode rather than
  // a default one.
  fs::permissions(target, fs::perms::owner_read | fs::perms::owner_write);
  for (bool named : {false, true}) {
    thelib::PendingFile::use_named_files_for_tests(named);
    ASSERT_TRUE(thelib::write_file_atomic(target, named ? "named" : "unnamed"));
    EXPECT_EQ(qmtest::read_file(target), named ? "named" : "unnamed");
    EXPECT_EQ(fs::status(target).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_EQ(entries(dir.path()), 1);
  }
  thelib::PendingFile::use_named_files_for_tests(false);
}

TEST(FileIo, PreadFullReadsUpToTheEndAndLeavesThePosition) {
  qmtest::TempDir dir;
  const auto path = dir.write("data.bin", "0123456789");
  auto f = thelib::open_for_reading(path);
  ASSERT_TRUE(f) << f.error();
  const struct {
    std::uint64_t offset;
    std::size_t size;
    std::string expected;
  } cases[] = {
      {0, 10, "0123456789"}, {3, 4, "3456"}, {7, 8, "789"}, {10, 4, ""}, {99, 4, ""}, {5, 0, ""},
  };
  for (const auto& c : cases) {
    std::string buf(c.size, '\0');
    // Traced on the ten-byte file: offset 7 with size 8 gives n = 3 and "789"; offsets 10 and 99,
    // and size 0, all give n = 0 rather than an error.
    const std::ptrdiff_t n = thelib::pread_full(f->get(), c.offset, buf.data(), c.size);
    ASSERT_GE(n, 0) << c.offset;
    EXPECT_EQ(buf.substr(0, static_cast<std::size_t>(n)), c.expected) << c.offset << "+" << c.size;
  }
  char first[4];
  // Reading from the current position still yields "0123", which shows the pread_full calls above
  // left the file offset at 0.
  auto n = thelib::read_some(f->get(), first, sizeof first);
  ASSERT_TRUE(n);
  EXPECT_EQ(std::string(first, *n), "0123");

  int pipe_fds[2];
  ASSERT_EQ(::pipe(pipe_fds), 0);
  char byte;
  errno = 0;
  // A pipe has no offset, so the positioned read fails with ESPIPE, and pread_full answers -1 with
  // that errno kept.
  EXPECT_EQ(thelib::pread_full(pipe_fds[0], 0, &byte, 1), -1);
  EXPECT_EQ(errno, ESPIPE);
  ::close(pipe_fds[0]);
  ::close(pipe_fds[1]);
}

}  // namespace
