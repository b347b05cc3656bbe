#include "thelib/net/folder_swap.h"

#include <fcntl.h>
#include <stdio.h>

#include <atomic>
#include <cerrno>
#include <mutex>

#include "thelib/errors.h"
#include "thelib/log.h"

namespace thelib::folder_swap {
namespace fs = std::filesystem;
namespace {

constexpr const char* kLog = "project::thelib::folder_swap";

struct Hook {
  std::mutex mutex;
  std::function<void(Step)> fn;
};

Hook& hook() {
  static auto* value = new Hook();
  return *value;
}

std::atomic<bool> g_exchange_unsupported{false};

void reached(Step step) {
  std::function<void(Step)> fn;
  {
    std::lock_guard lock(hook().mutex);
    fn = hook().fn;
  }
  if (fn) fn(step);
}

fs::path beside(const fs::path& target, const char* what) {
  return target.parent_path() / ("." + target.filename().string() + what);
}

bool present(const fs::path& path) {
  std::error_code ec;
  return fs::symlink_status(path, ec).type() != fs::file_type::not_found;
}

std::error_code errno_code(int err) { return {err, std::system_category()}; }

// What a file system (or a kernel) without RENAME_EXCHANGE answers.
bool means_cannot_exchange(int err) { return err == EINVAL || err == ENOSYS || err == EOPNOTSUPP; }

std::optional<Failure> two_renames(const fs::path& fresh, const fs::path& target) {
  const fs::path aside = aside_path(target);
  std::error_code ec;
  fs::rename(target, aside, ec);
  if (ec) return Failure{Failure::At::MoveAside, ec, {}};
  reached(Step::MovedAside);
  fs::rename(fresh, target, ec);
  if (ec) {
    const Failure failure{Failure::At::MoveIn, ec, {}};
    fs::rename(aside, target, ec);
    if (ec) LOG_ERROR(kLog, "Failed to put {} back from {}: {}", target.string(), aside.string(), sys_error_text(ec));
    return failure;
  }
  reached(Step::MovedIn);
  fs::remove_all(aside, ec);
  if (ec) return Failure{Failure::At::RemoveOld, ec, {}};
  return std::nullopt;
}

}  // namespace

fs::path aside_path(const fs::path& target) { return beside(target, ".swap-old"); }
fs::path staging_path(const fs::path& target) { return beside(target, ".swap-new"); }

void set_step_hook(std::function<void(Step)> fn) {
  std::lock_guard lock(hook().mutex);
  hook().fn = std::move(fn);
}

void set_exchange_unsupported_for_tests(bool unsupported) { g_exchange_unsupported = unsupported; }

std::optional<Failure> exchange(const fs::path& fresh, const fs::path& target, const LastCheck& last_check) {
  reached(Step::Staged);
  if (last_check) {
    if (auto checked = last_check(); !checked) return Failure{Failure::At::LastCheck, {}, checked.error()};
  }
  std::error_code ec;
  if (!present(target)) {
    fs::rename(fresh, target, ec);
    if (ec) return Failure{Failure::At::MoveIn, ec, {}};
    return std::nullopt;
  }
  int err = EINVAL;
  if (!g_exchange_unsupported)
    err = ::renameat2(AT_FDCWD, fresh.c_str(), AT_FDCWD, target.c_str(), RENAME_EXCHANGE) == 0 ? 0 : errno;
  if (err != 0) return Failure{means_cannot_exchange(err) ? Failure::At::CannotExchange : Failure::At::Exchange, errno_code(err), {}};
  reached(Step::Exchanged);
  fs::remove_all(fresh, ec);
  if (ec) return Failure{Failure::At::RemoveOld, ec, {}};
  return std::nullopt;
}

std::optional<Failure> swap(const fs::path& fresh, const fs::path& target) {
  auto failed = exchange(fresh, target);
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
  const fs::path staging = staging_path(target);
  if (present(staging)) {
    std::error_code ec;
    fs::remove_all(staging, ec);
    if (ec) return fail(sys_error_text(ec));
  }
  return {};
}

}  // namespace thelib::folder_swap
