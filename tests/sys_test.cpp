/*
 * Tests platform helpers: the app version and its folder name, the poison-aware guarded lock and
 * its retrying acquire, OS version parsing from an os-release file, versioned data folders that
 * fall back to the executable's resources, and importing PATH from a login shell. VersionScope
 * puts the running version back, so tests that change it do not leak into others. The last test
 * forks a child that takes a new pseudo-terminal as its controlling terminal before starting the
 * shell.
 */
#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <thread>

#include <gtest/gtest.h>

#include "app/resource.h"
#include "main/startup.h"
#include "test_env.h"
#include "thelib/platform/sys.h"

namespace {
namespace fs = std::filesystem;
using namespace thelib::sys;
using thelib::Guarded;

// Restores the running version after a test changes it.
struct VersionScope {
  // Captured at construction, so the destructor restores it even when an assertion returns early.
  std::string saved = get_app_version();
  ~VersionScope() { set_app_version(saved); }
};

TEST(Sys, VersionFolderNameTakesTwoParts) {
  VersionScope scope;
  // Only the first two dot-separated parts are kept, behind a v. For example, "2.0.0-beta.1" gives
  // "v2.0", while text with no dot, even empty text, is kept whole.
  const std::pair<const char*, const char*> cases[] = {
      {"0.7.3", "v0.7"}, {"1.2", "v1.2"}, {"1", "v1"}, {"", "v"}, {"unknown", "vunknown"}, {"2.0.0-beta.1", "v2.0"}};
  for (const auto& [version, dirname] : cases) {
    ASSERT_TRUE(set_app_version(version));
    EXPECT_EQ(get_app_ver_dirname(), dirname) << version;
  }
}

TEST(Sys, PoisonedStatusAnswersEmptyAfterRetriesAndWarns) {
  Guarded<AppStatus> status;
  // A poisoned guard is not handed out: lock_with_retry keeps trying for more than 200 ms, then
  // answers empty.
  status.mark_poisoned();
  auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(thelib::lock_with_retry(status).has_value());
  EXPECT_GT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(200));
}

TEST(Sys, HeldStatusIsWaitedFor) {
  Guarded<AppStatus> status;
  // The lock is taken here and dropped by another thread after 300 ms, so lock_with_retry must
  // wait rather than give up.
  auto held = std::make_unique<Guarded<AppStatus>::Lock>(status.lock());
  std::thread releaser([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    held.reset();
  });
  auto lock = thelib::lock_with_retry(status);  // held, not poisoned: no give-up
  EXPECT_TRUE(lock.has_value());
  lock.reset();
  releaser.join();
}

TEST(Sys, ExceptionUnderTheLockPoisonsIt) {
  Guarded<int> value(1);
  try {
    // Unwinding with the lock held marks the guard poisoned; the flag stays set, and later locks
    // report it.
    auto lock = value.lock();
    throw std::runtime_error("boom");
  } catch (const std::exception&) {
  }
  EXPECT_TRUE(value.is_poisoned());
  EXPECT_TRUE(value.lock().poisoned());
}

TEST(Sys, OsVersionFromOsRelease) {
  qmtest::TempDir dir;
  // VERSION_ID is read with or without quotes. Without that key, or with no file at all, the
  // answer is "unknown".
  const std::pair<const char*, const char*> cases[] = {
      {"NAME=Debian\nVERSION_ID=\"12\"\n", "12"},
      {"VERSION_ID=24.04\n", "24.04"},
      {"NAME=Arch\n", "unknown"},
  };
  for (const auto& [text, expected] : cases)
    EXPECT_EQ(platform_version_from_os_release(dir.write("os-release", text)), expected);
  EXPECT_EQ(platform_version_from_os_release(dir / "missing"), "unknown");
}

TEST(Sys, BuildTargetWords) {
  EXPECT_EQ(get_platform(), kPlatform);
  EXPECT_EQ(get_arch(), kArch);
}

TEST(Folders, VersionedFolderInUseFallsBackToResources) {
  VersionScope scope;
  ASSERT_TRUE(set_app_version("0.7.3"));
  auto data = app::resource::get_app_data_dir();
  ASSERT_TRUE(data.ok());
  auto resources = get_exe_resources_dir();
  ASSERT_TRUE(resources.ok());
  using Getter = thelib::Result<fs::path> (*)();
  const std::tuple<const char*, Getter> kinds[] = {{"functions", app::resource::get_function_dir_using},
                                                   {"i18n", app::resource::get_i18n_dir_using},
                                                   {"templates", app::resource::get_template_dir_using}};
  // For each kind, the versioned folder under app data wins over the executable's resources only
  // while it exists, and even a plain file of that name counts.
  for (const auto& [kind, getter] : kinds) {
    fs::path versioned = *data / kind / "v0.7";
    fs::remove_all(versioned);
    EXPECT_EQ(*getter(), *resources / kind);
    fs::create_directories(versioned.parent_path());
    std::ofstream(versioned) << "a file counts too";
    EXPECT_EQ(*getter(), versioned);
    fs::remove_all(versioned);
  }
  // Category lookups build under the versioned functions folder; an empty category list answers
  // that folder itself.
  fs::create_directories(*data / "functions" / "v0.7");
  EXPECT_EQ(*app::resource::get_function_category_dir_using({"files"}), *data / "functions" / "v0.7" / "files");
  EXPECT_EQ(*app::resource::get_function_category_dir_using({}), *data / "functions" / "v0.7");
  fs::remove_all(*data / "functions");
}

TEST(Folders, AppDataFolderFollowsXdgDataHome) {
  EXPECT_EQ(*app::resource::get_app_data_dir(), fs::path(std::getenv("XDG_DATA_HOME")) / "Quillmarsh");
}

TEST(LoginShellPath, OnlyOneNonEmptyLineBetweenMarkers) {
  // The PATH is taken only when exactly one non-empty line lies between the begin and end markers;
  // text before the begin marker is ignored.
  const std::string b = std::string(entry::kPathBegin) + "\n", e = std::string("\n") + entry::kPathEnd;
  const std::pair<std::string, std::optional<std::string>> cases[] = {
      {"motd\n" + b + "/usr/bin:/bin" + e + "\n", "/usr/bin:/bin"},
      {b + e, std::nullopt},
      {b + "/a\n/b" + e, std::nullopt},
      {"/usr/bin" + e, std::nullopt},
      {b + "/usr/bin", std::nullopt},
  };
  for (const auto& [output, expected] : cases) EXPECT_EQ(entry::path_between_markers(output), expected) << output;
}

// Started from a terminal, the application is the terminal's foreground job; an interactive shell
// it starts in a background group stops itself waiting for the terminal, and the PATH is lost.
TEST(LoginShellPath, ImportedWhenStartedFromATerminal) {
  if (::access("/bin/bash", X_OK) != 0) GTEST_SKIP() << "no /bin/bash";
  qmtest::TempDir home;
  home.write(".bash_profile", "export PATH=\"/qm-login-marker:$PATH\"\n");
  // A new pseudo-terminal master; its slave side becomes the child's controlling terminal.
  const int master = ::posix_openpt(O_RDWR | O_NOCTTY);
  ASSERT_GE(master, 0);
  ASSERT_EQ(::grantpt(master), 0);
  ASSERT_EQ(::unlockpt(master), 0);
  const std::string terminal = ::ptsname(master);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::setsid();
    // setsid makes the child a session leader with no terminal, so TIOCSCTTY can adopt the slave.
    // The child is then in the terminal's foreground group, as when started from a terminal.
    const int tty = ::open(terminal.c_str(), O_RDWR);
    // Exit code 2 marks a setup failure, while 1 marks a missing PATH marker.
    if (tty < 0 || ::ioctl(tty, TIOCSCTTY, 0) != 0) ::_exit(2);
    // stdin, stdout and stderr all point at the terminal.
    for (int fd = 0; fd < 3; ++fd) ::dup2(tty, fd);
    ::setenv("SHELL", "/bin/bash", 1);
    ::setenv("HOME", home.path().c_str(), 1);
    // The .bash_profile written above puts /qm-login-marker first on PATH, so finding it shows
    // that the login shell's PATH was imported.
    entry::import_login_shell_path();
    // _exit leaves without running atexit handlers or flushing stdio buffers copied from the
    // parent.
    const char* path = std::getenv("PATH");
    ::_exit(path && std::strstr(path, "/qm-login-marker:") ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ::close(master);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "the login shell's PATH was not imported";
}

}  // namespace
