#include "thelib/net/folder_swap.h"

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

}  // namespace

fs::path aside_path(const fs::path& target) { return beside(target, ".swap-old"); }
fs::path staging_path(const fs::path& target) { return beside(target, ".swap-new"); }

void set_step_hook(std::function<void(Step)> fn) {
  std::lock_guard lock(hook().mutex);
  hook().fn = std::move(fn);
}

std::optional<Failure> swap(const fs::path& fresh, const fs::path& target) {
  const fs::path aside = aside_path(target);
  std::error_code ec;
  const bool had_target = present(target);
  if (had_target) {
    fs::rename(target, aside, ec);
    if (ec) return Failure{Failure::At::MoveAside, ec};
    reached(Step::MovedAside);
  }
  fs::rename(fresh, target, ec);
  if (ec) {
    const Failure failure{Failure::At::MoveIn, ec};
    if (had_target) {
      fs::rename(aside, target, ec);
      if (ec) LOG_ERROR(kLog, "Failed to put {} back from {}: {}", target.string(), aside.string(), sys_error_text(ec));
    }
    return failure;
  }
  reached(Step::MovedIn);
  if (had_target) {
    fs::remove_all(aside, ec);
    if (ec) return Failure{Failure::At::RemoveOld, ec};
  }
  return std::nullopt;
}

Status recover(const fs::path& target) {
  std::error_code ec;
  const fs::path aside = aside_path(target);
  if (present(aside)) {
    if (present(target)) {
      LOG_WARN(kLog, "Removing {}, left by an interrupted swap", aside.string());
      fs::remove_all(aside, ec);
    } else {
      LOG_WARN(kLog, "Putting {} back, left aside by an interrupted swap", target.string());
      fs::rename(aside, target, ec);
    }
    if (ec) return fail(sys_error_text(ec));
  }
  const fs::path staging = staging_path(target);
  if (present(staging)) {
    fs::remove_all(staging, ec);
    if (ec) return fail(sys_error_text(ec));
  }
  return {};
}

}  // namespace thelib::folder_swap
