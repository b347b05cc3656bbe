/*
 * Moves files and folders under names that are not yet taken, trying the wanted name and then
 * numbered variants until one is claimed. Each attempt calls the test hook first and then claims
 * the name in one step (a rename that refuses to replace, a link or mkdir), so a name taken
 * meanwhile only leads to the next number. Across file systems a file travels as a complete draft
 * copy that is kept between attempts. The source is removed only once the copy holds the name.
 */
#include "thelib/files/file_claim.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <mutex>
#include <optional>

#include <fmt/format.h>

#include "thelib/errors.h"
#include "thelib/files/file_io.h"
#include "thelib/files/file_path.h"

namespace thelib::file_claim {
namespace {

std::mutex g_hook_mutex;
std::function<void(const std::string&)> g_before_claim;
std::atomic<Way> g_way{Way::any};

// The hook is copied under the lock and called outside it, so a hook may replace itself without a
// deadlock.
void before_claim(const std::string& name) {
  std::function<void(const std::string&)> hook;
  {
    std::lock_guard lock(g_hook_mutex);
    hook = g_before_claim;
  }
  if (hook) hook(name);
}

// `from` copied whole into a draft in `dir`, with its mode, times and extended attributes.
Result<DraftFile> copied_draft(const std::string& from, const std::string& dir) {
  QM_TRY_ASSIGN(in, open_for_reading(from));
  QM_TRY_ASSIGN(draft, DraftFile::create(dir));
  // copy_into takes ownership of the descriptor it is given, so it gets a duplicate and the draft
  // keeps its own for linking.
  Fd out(::fcntl(draft.fd(), F_DUPFD_CLOEXEC, 0));
  if (!out.valid()) return fail(last_sys_error_text());
  QM_TRY(copy_into(in.get(), std::move(out)));
  return draft;
}

// Puts `from` under `to` when nothing is there; false when the name is taken. Across file systems
// the file travels as a copy made once into `copy`, which takes the name only when whole, so that
// a stopped move never leaves part of a file under the name; `from` goes after it.
Result<bool> place(const std::string& from, const std::string& to, std::optional<DraftFile>& copy) {
  before_claim(to);
  if (!copy) {
    const Way way = g_way.load();
    QM_TRY_ASSIGN(renamed, rename_without_replacing(from, to, way == Way::any, way != Way::copy));
    // Only an unsupported rename falls through to copying; a taken name answers false at once.
    if (renamed != Renamed::unsupported) return renamed == Renamed::done;
    const std::string parent = file_path::split_file_path(to).parent;
    QM_TRY_ASSIGN(draft, copied_draft(from, parent.empty() ? "." : parent));
    copy.emplace(std::move(draft));
  }
  QM_TRY_ASSIGN(linked, copy->link_as(to));
  // The source goes only after the copy holds the name; a later attempt reuses the same copy.
  if (linked) ::unlink(from.c_str());
  return linked;
}

std::string numbered_in(const std::string& wanted, int n) {
  const file_path::PathParts parts = file_path::split_file_path(wanted);
  return n == 0 ? wanted : file_path::join_path(parts.parent, numbered_file_name(parts.file_name, n));
}

// A folder's numbered names go on the whole name: "a.b", "a.b-1" …
std::string trimmed_dir(const std::string& wanted) {
  std::string trimmed = wanted;
  while (trimmed.size() > 1 && trimmed.back() == '/') trimmed.pop_back();
  return trimmed;
}
std::string numbered_dir(const std::string& trimmed, int n) { return n == 0 ? trimmed : fmt::format("{}-{}", trimmed, n); }

// The first of the numbered names `name_of(0)`, `name_of(1)` … that `take` takes (true).
template <class NameOf, class Take>
Result<std::string> first_taken(NameOf name_of, Take take) {
  // A take that fails ends the search with its error; false only moves on to the next number.
  for (int n = 0; n < INT_MAX; ++n) {
    std::string name = name_of(n);
    QM_TRY_ASSIGN(taken, take(name));
    if (taken) return name;
  }
  return fail("Invalid new file path");
}

}  // namespace

std::string numbered_file_name(std::string_view name, int n) {
  if (n == 0) return std::string(name);
  const std::string_view ext = file_path::name_extension(name);
  // With no extension the number goes at the end: "notes" with 2 gives "notes-2", while
  // "photo.jpg" gives "photo-2.jpg".
  if (ext.data() == nullptr) return fmt::format("{}-{}", name, n);
  const std::string_view stem = name.substr(0, name.size() - ext.size() - 1);
  return fmt::format("{}-{}.{}", stem, n, ext);
}

Result<std::string> move_to_unused_name(const std::string& from, const std::string& wanted) {
  std::optional<DraftFile> copy;
  return first_taken([&](int n) { return numbered_in(wanted, n); },
                     [&](const std::string& name) { return place(from, name, copy); });
}

Result<std::string> claim_unused_name(DraftFile& draft, const std::string& wanted) {
  return first_taken([&](int n) { return numbered_in(wanted, n); },
                     [&](const std::string& name) {
                       before_claim(name);
                       return draft.link_as(name);
                     });
}

Result<std::string> make_unused_dir(const std::string& wanted) {
  const std::string trimmed = trimmed_dir(wanted);
  return first_taken([&](int n) { return numbered_dir(trimmed, n); },
                     [&](const std::string& name) -> Result<bool> {
                       before_claim(name);
                       // EEXIST moves on to the next number; any other error stops the search.
                       if (::mkdir(name.c_str(), 0777) == 0) return true;
                       if (errno != EEXIST) return fail(last_sys_error_text());
                       return false;
                     });
}

Result<std::string> claim_unused_dir_name(DraftFolder& folder, const std::string& wanted) {
  const std::string trimmed = trimmed_dir(wanted);
  return first_taken([&](int n) { return numbered_dir(trimmed, n); },
                     [&](const std::string& name) {
                       before_claim(name);
                       return folder.rename_as(name);
                     });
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
  // For three pieces this is "004"; a numbered base whose part of that number already exists in
  // dir is passed over.
  const std::string after_last = fmt::format("{:03}", pieces.size() + 1);

  std::vector<std::optional<DraftFile>> copies(pieces.size());
  for (int n = 0; n < INT_MAX; ++n) {
    const std::string numbered = numbered_file_name(base, n);
    if (file_path::path_kind(file_path::join_path(dir, numbered + "." + after_last)).exists) continue;
    std::vector<std::string> moved;
    Result<bool> placed = true;
    for (const auto& suffix : suffixes) {
      std::string name = file_path::join_path(dir, numbered + "." + suffix);
      // Pieces go in list order, and moved.size() is the index of the piece being placed.
      placed = place(pieces[moved.size()], name, copies[moved.size()]);
      if (!placed || !*placed) break;
      moved.push_back(std::move(name));
    }
    if (placed && *placed) return moved;
    // Back where they came from: those names are the caller's own, free since the pieces left.
    for (std::size_t i = 0; i < moved.size(); ++i) {
      (void)move_file(moved[i], pieces[i]);
      copies[i].reset();
    }
    // An error stops the search; a taken name only tries the next numbered base.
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
