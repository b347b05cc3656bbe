/*
 * Replaces an installed folder with a freshly prepared one. `make_staging` creates a uniquely
 * named sibling to fill. `exchange` swaps it with the target through `renameat2` with
 * `RENAME_EXCHANGE`, then deletes the old folder from the fresh path; `swap` falls back to two
 * renames through the aside path when the file system refuses. `settle_aside` and `recover` clean
 * up after an interrupted run, `Lock::try_take` serializes replacers with `flock` on a sibling
 * file, and one process-wide `Hook` lets tests observe `Step` points and repeat exchanges.
 */
#include "thelib/net/folder_swap.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/stat.h>

#include <atomic>
#include <cerrno>
#include <mutex>
#include <random>

#include <fmt/format.h>

#include "thelib/errors.h"
#include "thelib/log.h"

namespace thelib::folder_swap {
namespace fs = std::filesystem;
namespace {

constexpr const char* kLog = "project::thelib::folder_swap";

// Test callbacks shared by all threads: they are copied out under the mutex and called after it is
// released, so a callback may itself call `set_step_hook` without blocking on the non-recursive
// mutex.
struct Hook {
  std::mutex mutex;
  std::function<void(Step)> fn;
  std::function<bool()> repeat;
};

Hook& hook() {
  // Never destroyed, so calls made during static destruction still find it.
  static auto* value = new Hook();
  return *value;
}

// Atomic because tests set it while any thread may read it in `exchange_once`.
std::atomic<bool> g_exchange_unsupported{false};

bool repeat_exchange() {
  std::function<bool()> again;
  {
    std::lock_guard lock(hook().mutex);
    again = hook().repeat;
  }
  return again && again();
}

void reached(Step step) {
  std::function<void(Step)> fn;
  {
    std::lock_guard lock(hook().mutex);
    fn = hook().fn;
  }
  if (fn) fn(step);
}

// For example, target "/opt/app" with ".swap-lock" gives ".app.swap-lock", and `beside` places it
// in "/opt".
std::string beside_name(const fs::path& target, const char* what) { return "." + target.filename().string() + what; }

fs::path beside(const fs::path& target, const char* what) { return target.parent_path() / beside_name(target, what); }

constexpr const char* kStaging = ".swap-new";

bool present(const fs::path& path) {
  std::error_code ec;
  return fs::symlink_status(path, ec).type() != fs::file_type::not_found;
}

std::error_code errno_code(int err) { return {err, std::system_category()}; }

// The staging folders beside the target, those of earlier builds (".<name>.swap-new") included.
std::vector<fs::path> staging_folders(const fs::path& target) {
  std::vector<fs::path> found;
  const std::string staging = beside_name(target, kStaging);
  // A bare name such as "app" has an empty parent, so the current directory is scanned instead.
  const fs::path parent = target.parent_path().empty() ? fs::path(".") : target.parent_path();
  std::error_code ec;
  // An iteration error ends the scan quietly, returning what was found so far.
  for (fs::directory_iterator it(parent, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    // The 7 is "-" plus the six hex digits `make_staging` appends (".app.swap-new-0a1b2c"); the
    // unsuffixed name is matched too.
    if (name == staging || (name.size() == staging.size() + 7 && name.starts_with(staging + "-")))
      found.push_back(it->path());
  }
  return found;
}

// What a file system (or a kernel) without RENAME_EXCHANGE answers.
bool means_cannot_exchange(int err) { return err == EINVAL || err == ENOSYS || err == EOPNOTSUPP; }

// One step: both paths name a whole folder at every instant. Answers the error number, or 0.
int exchange_once(const fs::path& a, const fs::path& b) {
  // EINVAL makes `means_cannot_exchange` treat the call as unsupported.
  if (g_exchange_unsupported) return EINVAL;
  return ::renameat2(AT_FDCWD, a.c_str(), AT_FDCWD, b.c_str(), RENAME_EXCHANGE) == 0 ? 0 : errno;
}

std::optional<Failure> two_renames(const fs::path& fresh, const fs::path& target) {
  const fs::path aside = aside_path(target);
  std::error_code ec;
  fs::rename(target, aside, ec);
  if (ec) return Failure{Failure::At::MoveAside, ec, {}};
  reached(Step::MovedAside);
  fs::rename(fresh, target, ec);
  if (ec) {
    // The failure is copied before `ec` is reused by the rename back.
    const Failure failure{Failure::At::MoveIn, ec, {}};
    fs::rename(aside, target, ec);
    if (ec) LOG_ERROR(kLog, "Failed to put {} back from {}: {}", target.string(), aside.string(), sys_error_text(ec));
    return failure;
  }
  reached(Step::MovedIn);
  // On a RemoveOld failure the new folder is already in place and the aside folder stays for
  // `recover`.
  fs::remove_all(aside, ec);
  if (ec) return Failure{Failure::At::RemoveOld, ec, {}};
  return std::nullopt;
}

}  // namespace

fs::path aside_path(const fs::path& target) { return beside(target, ".swap-old"); }

Result<fs::path> make_staging(const fs::path& target) {
  // mkdir rather than mkdtemp, whose 0700 would become the install folder's mode.
  static thread_local std::mt19937 pick{std::random_device{}()};
  // Starting at EEXIST runs the loop at least once; only name collisions retry, up to 100 times,
  // and any other error ends it at once.
  int err = EEXIST;
  for (int attempt = 0; attempt < 100 && err == EEXIST; ++attempt) {
    // Masking to 24 bits yields exactly six hex digits, the length `staging_folders` checks for.
    const fs::path staging = beside(target, kStaging).string() + fmt::format("-{:06x}", pick() & 0xffffff);
    if (::mkdir(staging.c_str(), 0755) == 0) return staging;
    err = errno;
  }
  return fail("Failed to create the staging folder: " + sys_error_text(err));
}

std::vector<fs::path> leftovers(const fs::path& target) {
  std::vector<fs::path> found = staging_folders(target);
  if (present(aside_path(target))) found.insert(found.begin(), aside_path(target));
  return found;
}

Result<std::optional<Lock>> Lock::try_take(const fs::path& target) {
  const fs::path file = beside(target, ".swap-lock");
  Fd fd(::open(file.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0644));
  // A lock file made by another user of the install can still be locked for reading.
  if (!fd.valid() && errno == EACCES) fd = Fd(::open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
  if (!fd.valid()) return fail("Failed to open the lock " + file.string() + ": " + last_sys_error_text());
  // EINTR retries; EWOULDBLOCK means another holder, answered as an empty optional rather than an
  // error.
  while (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) {
    if (errno == EWOULDBLOCK) return std::optional<Lock>();
    if (errno != EINTR) return fail("Failed to lock " + file.string() + ": " + last_sys_error_text());
  }
  return std::optional<Lock>(Lock(std::move(fd)));
}

void set_step_hook(std::function<void(Step)> fn) {
  std::lock_guard lock(hook().mutex);
  hook().fn = std::move(fn);
}

void set_exchange_unsupported_for_tests(bool unsupported) { g_exchange_unsupported = unsupported; }

void set_exchange_repeat_for_tests(std::function<bool()> again) {
  std::lock_guard lock(hook().mutex);
  hook().repeat = std::move(again);
}

std::optional<Failure> exchange(const fs::path& fresh, const fs::path& target, const LastCheck& last_check) {
  reached(Step::Staged);
  if (last_check) {
    if (auto checked = last_check(); !checked) return Failure{Failure::At::LastCheck, {}, checked.error()};
  }
  std::error_code ec;
  // With no target a plain rename suffices: no `Exchanged` step is reported and there is nothing
  // old to delete.
  if (!present(target)) {
    fs::rename(fresh, target, ec);
    if (ec) return Failure{Failure::At::MoveIn, ec, {}};
    return std::nullopt;
  }
  int err = exchange_once(fresh, target);
  // Only this first attempt can report CannotExchange, and nothing has moved yet, so `swap` may
  // still fall back.
  if (err != 0) return Failure{means_cannot_exchange(err) ? Failure::At::CannotExchange : Failure::At::Exchange, errno_code(err), {}};
  while (repeat_exchange()) {
    // Two exchanges per round, so after each round the target again holds the new folder.
    for (int i = 0; i < 2 && err == 0; ++i) err = exchange_once(fresh, target);
    if (err != 0) return Failure{Failure::At::Exchange, errno_code(err), {}};
  }
  reached(Step::Exchanged);
  // After the exchange the fresh path holds the old folder.
  fs::remove_all(fresh, ec);
  if (ec) return Failure{Failure::At::RemoveOld, ec, {}};
  return std::nullopt;
}

std::optional<Failure> swap(const fs::path& fresh, const fs::path& target) {
  auto failed = exchange(fresh, target);
  // Only CannotExchange falls back; success and every other failure are returned unchanged.
  if (!failed || failed->at != Failure::At::CannotExchange) return failed;
  // Safe here only because no running program sits in the folder: a kill between the renames
  // is settled by the next start.
  LOG_WARN(kLog, "The file system of {} cannot exchange two folders in one step ({}); moving it aside instead",
           target.string(), sys_error_text(failed->error));
  return two_renames(fresh, target);
}

Status settle_aside(const fs::path& aside, const fs::path& target) {
  if (!present(aside)) return {};
  std::error_code ec;
  // A present target means the kill came after the move in, so the aside copy is the old folder; a
  // missing one means it came between the renames.
  if (present(target)) {
    LOG_WARN(kLog, "Removing {}, left by an interrupted swap", aside.string());
    fs::remove_all(aside, ec);
  } else {
    LOG_WARN(kLog, "Putting {} back, left aside by an interrupted swap", target.string());
    fs::rename(aside, target, ec);
  }
  if (ec) return fail(sys_error_text(ec));
  return {};
}

Status recover(const fs::path& target) {
  QM_TRY(settle_aside(aside_path(target), target));
  // Runs only after the aside folder is settled; the first deletion error stops the loop.
  for (const fs::path& staging : staging_folders(target)) {
    LOG_WARN(kLog, "Removing {}, left by an interrupted swap", staging.string());
    std::error_code ec;
    fs::remove_all(staging, ec);
    if (ec) return fail(sys_error_text(ec));
  }
  return {};
}

}  // namespace thelib::folder_swap
