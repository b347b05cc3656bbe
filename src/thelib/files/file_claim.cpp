#include "thelib/files/file_claim.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <mutex>

#include <fmt/format.h>

#include "thelib/errors.h"
#include "thelib/files/file_io.h"
#include "thelib/files/file_path.h"

namespace thelib::file_claim {
namespace {

std::mutex g_hook_mutex;
std::function<void(const std::string&)> g_before_claim;
std::atomic<Way> g_way{Way::any};

void before_claim(const std::string& name) {
  std::function<void(const std::string&)> hook;
  {
    std::lock_guard lock(g_hook_mutex);
    hook = g_before_claim;
  }
  if (hook) hook(name);
}

// Copies `from` into `to`, which is created here and must not exist (false when it does); a
// failed copy removes it.
Result<bool> copy_exclusively(const std::string& from, const std::string& to) {
  QM_TRY_ASSIGN(in, open_for_reading(from));
  Fd out(::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
  if (!out.valid()) {
    if (errno == EEXIST) return false;
    return fail(last_sys_error_text());
  }
  if (auto copied = copy_into(in.get(), std::move(out)); !copied) {
    ::unlink(to.c_str());
    return fail(copied.error());
  }
  ::unlink(from.c_str());
  return true;
}

// Puts `from` under `to` when nothing is there; false when the name is taken.
Result<bool> place(const std::string& from, const std::string& to) {
  before_claim(to);
  const Way way = g_way.load();
  if (way == Way::any) {
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return true;
    if (errno == EEXIST) return false;
    if (errno == EXDEV) return copy_exclusively(from, to);
    // File systems that cannot rename without replacing still refuse to link over a name.
    if (errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP) return fail(last_sys_error_text());
  }
  if (way != Way::copy) {
    if (::link(from.c_str(), to.c_str()) == 0) {
      ::unlink(from.c_str());
      return true;
    }
    if (errno == EEXIST) return false;
    if (errno != EXDEV && errno != EPERM && errno != EOPNOTSUPP && errno != EMLINK) return fail(last_sys_error_text());
  }
  return copy_exclusively(from, to);
}

std::string numbered_in(const std::string& wanted, int n) {
  const file_path::PathParts parts = file_path::split_file_path(wanted);
  return n == 0 ? wanted : file_path::join_path(parts.parent, numbered_file_name(parts.file_name, n));
}

}  // namespace

std::string numbered_file_name(std::string_view name, int n) {
  if (n == 0) return std::string(name);
  const std::string_view ext = file_path::name_extension(name);
  if (ext.data() == nullptr) return fmt::format("{}-{}", name, n);
  const std::string_view stem = name.substr(0, name.size() - ext.size() - 1);
  return fmt::format("{}-{}.{}", stem, n, ext);
}

Result<std::string> move_to_unused_name(const std::string& from, const std::string& wanted) {
  for (int n = 0; n < INT_MAX; ++n) {
    std::string name = numbered_in(wanted, n);
    QM_TRY_ASSIGN(placed, place(from, name));
    if (placed) return name;
  }
  return fail("Invalid new file path");
}

Result<std::string> make_unused_dir(const std::string& wanted) {
  std::string trimmed = wanted;
  while (trimmed.size() > 1 && trimmed.back() == '/') trimmed.pop_back();
  for (int n = 0; n < INT_MAX; ++n) {
    std::string name = n == 0 ? trimmed : fmt::format("{}-{}", trimmed, n);
    before_claim(name);
    if (::mkdir(name.c_str(), 0777) == 0) return name;
    if (errno != EEXIST) return fail(last_sys_error_text());
  }
  return fail("Invalid new file path");
}

Result<std::vector<std::string>> move_pieces_to_unused_names(const std::vector<std::string>& pieces,
                                                             const std::string& dir) {
  if (pieces.empty()) return std::vector<std::string>{};
  // Every piece is "<base>.<number>" with one base.
  std::string base;
  std::vector<std::string> suffixes;
  for (const auto& piece : pieces) {
    const std::string name = file_path::split_file_path(piece).file_name;
    const std::size_t dot = name.rfind('.');
    if (dot == std::string::npos || dot == 0) return fail("Not a piece: " + piece);
    if (base.empty()) base = name.substr(0, dot);
    else if (name.compare(0, dot, base) != 0 || dot != base.size()) return fail("Not a piece of " + base + ": " + piece);
    suffixes.push_back(name.substr(dot + 1));
  }
  const std::string after_last = fmt::format("{:03}", pieces.size() + 1);

  for (int n = 0; n < INT_MAX; ++n) {
    const std::string numbered = numbered_file_name(base, n);
    if (file_path::path_kind(file_path::join_path(dir, numbered + "." + after_last)).exists) continue;
    std::vector<std::string> moved;
    Result<bool> placed = true;
    for (const auto& suffix : suffixes) {
      std::string name = file_path::join_path(dir, numbered + "." + suffix);
      placed = place(pieces[moved.size()], name);
      if (!placed || !*placed) break;
      moved.push_back(std::move(name));
    }
    if (placed && *placed) return moved;
    // Back where they came from: those names are the caller's own, free since the pieces left.
    for (std::size_t i = 0; i < moved.size(); ++i) (void)move_file(moved[i], pieces[i]);
    if (!placed) return fail(placed.error());
  }
  return fail("Invalid new file path");
}

void set_before_claim_for_tests(std::function<void(const std::string&)> hook) {
  std::lock_guard lock(g_hook_mutex);
  g_before_claim = std::move(hook);
}

void force_way_for_tests(Way way) { g_way.store(way); }

}  // namespace thelib::file_claim
