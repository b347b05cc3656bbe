#pragma once
// Whole-file reads and crash-safe writes.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "thelib/fd.h"
#include "thelib/result.h"

namespace thelib {

// A new file in the target's folder that takes the target's place only when commit() is called,
// so a reader of the target never sees it half written; dropped uncommitted, it is removed.
// Where the file system allows, the file has no name until the commit (O_TMPFILE), so a killed
// process leaves nothing behind; elsewhere it is a hidden draft ".qm-<pid>-<random>.tmp" under
// an exclusive lock, removed by remove_pending_files() on SIGTERM or when the application closes,
// and by the next draft in its folder once no process holds it.
class PendingFile {
 public:
  static Result<PendingFile> create(const std::filesystem::path& target);
  PendingFile(PendingFile&& other) noexcept
      : target_(std::move(other.target_)),
        path_(std::exchange(other.path_, {})),
        slot_(std::exchange(other.slot_, -1)),
        into_draft_(other.into_draft_),
        fd_(std::move(other.fd_)) {}
  ~PendingFile();
  int fd() const { return fd_.get(); }
  // Closes the file and renames it over the target; with `flush`, first waits until the data
  // reached the device, so that a crash cannot leave the target empty.
  Status commit(bool flush = true);

  // Forces named temporary files and drafts, as on a file system without O_TMPFILE (tests only).
  static void use_named_files_for_tests(bool named);

 private:
  friend class Output;
  PendingFile() = default;
  std::filesystem::path target_;
  std::filesystem::path path_;  // empty while the file has no name
  int slot_ = -1;               // its place in the list remove_pending_files() works through
  bool into_draft_ = false;     // written into a draft that its claim names, not renamed
  Fd fd_;
};

// A new file in a folder that takes a name only when whole (file_claim gives it one), so that a
// kill, a failure or an exception never leaves a partial output. Nameless where the file system
// allows (O_TMPFILE); elsewhere a hidden ".qm-<pid>-<random>.tmp" under an exclusive lock for its
// whole life, which remove_pending_files() removes and a later draft in that folder recognises by
// its free lock as abandoned.
class DraftFile {
 public:
  static Result<DraftFile> create(const std::string& dir);
  DraftFile(DraftFile&& other) noexcept
      : dir_(std::move(other.dir_)),
        path_(std::exchange(other.path_, {})),
        slot_(std::exchange(other.slot_, -1)),
        written_as_(std::move(other.written_as_)),
        fd_(std::move(other.fd_)) {}
  ~DraftFile();
  int fd() const { return fd_.get(); }
  const std::string& dir() const { return dir_; }
  // The path a writer handed this draft (through an Output) meant its output for; nothing while
  // no writer wrote into it.
  const std::optional<std::string>& written_as() const { return written_as_; }
  // Gives the file the name `name`; false, and the file still a draft, when something is there.
  // Never replaces anything.
  Result<bool> link_as(const std::string& name);

 private:
  friend class Output;
  DraftFile() = default;
  std::string dir_;
  std::string path_;  // empty while the file has no name
  int slot_ = -1;
  std::optional<std::string> written_as_;
  Fd fd_;
};

// A folder being filled (the pieces of a split, an unpacked archive) that takes its name only when
// whole: a hidden ".qm-<pid>-<random>.<kind>" in the folder it is meant for (or the nearest one
// above it that exists yet), under an exclusive lock for its whole life. Dropped, it is removed
// with its content; remove_pending_files() removes it too, and a later draft in that folder
// recognises it by its free lock as abandoned.
class DraftFolder {
 public:
  static Result<DraftFolder> create(const std::string& dir, std::string_view kind);
  DraftFolder(DraftFolder&& other) noexcept
      : path_(std::exchange(other.path_, {})), slot_(std::exchange(other.slot_, -1)), fd_(std::move(other.fd_)) {}
  ~DraftFolder();
  const std::string& path() const { return path_; }
  // Renames the folder to `name`; false, and the folder still a draft, when something is there.
  Result<bool> rename_as(const std::string& name);

 private:
  DraftFolder() = default;
  std::string path_;  // empty once renamed
  int slot_ = -1;
  Fd fd_;
};

// Where a writer puts its output. A writer called alone writes at the path it was given, as it
// always has; through the claim it is handed a draft and writes into that alone, nothing is made
// at the path, and the claim names the draft once the writer answered, with the extension of the
// path the writer meant (a PNG writer asked for "x.jpg" means "x.png").
class Output {
 public:
  Output() = default;
  explicit Output(DraftFile& draft) : draft_(&draft) {}
  bool into_draft() const { return draft_ != nullptr; }
  // Alone, makes the folders above `path`; a draft's folders are made by the claim, once whole.
  Status make_parent_dirs(const std::string& path) const;
  // The whole output for `path`: alone, written beside it and renamed over it, a symbolic link
  // there written through to its target (write_file_atomic to output_target).
  Status write(const std::string& path, std::string_view bytes) const;
  // As write, but alone the file at `path` is created or truncated and written in place.
  Status write_in_place(const std::string& path, std::string_view bytes) const;
  // A pending file for `path` (alone: through a link there to its target with `through_link`).
  Result<PendingFile> pending(const std::string& path, bool through_link) const;
  // The copy of copy_file from `from` to `path`.
  Status copy_from(const std::filesystem::path& from, const std::string& path) const;

 private:
  // The draft's own descriptor, its offset where the writer left it; the path is recorded.
  Result<Fd> draft_for(const std::string& path) const;
  DraftFile* draft_ = nullptr;
};

enum class Renamed { done, taken, unsupported };
// Gives `from` the name `to` unless something is there: a rename that never replaces, else (or
// with `rename` false) a hard link and the old name removed (with `link` false not that either).
// `unsupported` when the file system can do neither here (or across file systems).
Result<Renamed> rename_without_replacing(const std::string& from, const std::string& to, bool rename = true,
                                         bool link = true);

// Removes from `dir` what drafts of earlier runs left: hidden drafts of this user whose lock no
// process holds (a ".tmp" file, a ".pieces" folder of files, a ".folder" folder), and the unlocked
// temporaries of older versions once untouched for an hour. Nothing else goes, whatever its name.
// Each folder is looked at once per process.
void remove_abandoned_drafts(const std::string& dir);
// Tests only: the clean-up reads the clock as if `seconds` had passed.
void set_clock_ahead_for_tests(long seconds);
// Tests only: with a hook, drafts are named as on a file system that can neither rename without
// replacing nor link (an empty entry of ours takes the name, which the draft then replaces), and
// the hook runs between the two steps with the name.
void set_placeholder_claims_for_tests(std::function<void(const std::string&)> between);

// Removes every named temporary file of a PendingFile still open. Safe in a signal handler.
void remove_pending_files() noexcept;
// Installs handlers for SIGTERM, SIGINT, SIGHUP and SIGXFSZ (a file-size limit reached) that
// remove the pending files, then end the process as the signal would have.
void remove_pending_files_on_signals();

// Opens a file to read its content. The open itself never waits (a FIFO without a writer would
// block it for ever), and the descriptor must be a regular file: a folder fails with the system's
// "Is a directory" text, anything else (FIFO, device, socket) with its "Invalid argument" text, or
// with `not_a_file` where the caller has a text of its own.
Result<Fd> open_for_reading(const std::filesystem::path& path, std::string_view not_a_file = {});

// Reads up to `size` bytes, resuming after interruptions; 0 only at the end.
Result<std::size_t> read_some(int fd, char* buf, std::size_t size);
// Reads from the position to the end through `buf`, handing each chunk to `sink`; a failing sink
// stops the read with its error.
template <class Sink>
Status read_chunks(int fd, char* buf, std::size_t size, Sink&& sink) {
  for (;;) {
    QM_TRY_ASSIGN(n, read_some(fd, buf, size));
    if (n == 0) return {};
    QM_TRY(sink(std::string_view(buf, n)));
  }
}

// Reads up to `size` bytes at `offset` without moving the file position, resuming after short
// reads and interruptions: fewer only at the end of the file. -1 with errno set on failure.
std::ptrdiff_t pread_full(int fd, std::uint64_t offset, void* buf, std::size_t size);

// Writes every byte, resuming after short writes and interruptions.
Status write_all(int fd, std::string_view bytes);

// Copies up to `limit` bytes from the input's position to the output's, inside the kernel where
// the file systems allow it and through a bounded buffer where not; fewer only at the input's end.
Result<std::uint64_t> copy_fd(int in, int out, std::uint64_t limit = UINT64_MAX);

Result<std::string> read_file_bytes(const std::filesystem::path& path);
// As read_file_bytes, and fails on invalid UTF-8 with the system's "invalid data" text.
Result<std::string> read_file_text(const std::filesystem::path& path);
// Writes to a temporary file in the same folder, flushes it and renames it over the target, so
// a crash leaves either the old or the new content, never half of it.
Status write_file_atomic(const std::filesystem::path& path, std::string_view bytes);
// The file that an output written to `path` replaces: a symbolic link there is written through to
// its target and stays a link (as cp and image tools do); any other path is itself.
std::filesystem::path output_target(const std::filesystem::path& path);
// Copies a regular file (following links) over `to`: its content, as a clone sharing the data
// blocks where the file system can, its permission bits, times and extended attributes. A file
// copied onto itself fails with the "File exists" text instead of being truncated.
Status copy_file(const std::filesystem::path& from, const std::filesystem::path& to);
// The copy of copy_file into a file already open for writing (at its start), which it closes.
Status copy_into(int in, Fd out);
// Renames the file; where that fails (across file systems), the data travels as a copy and the
// original goes after it.
Status move_file(const std::filesystem::path& from, const std::filesystem::path& to);
// Creates the file or truncates it (through a symbolic link to its target) and writes the bytes.
Status write_file_bytes(const std::filesystem::path& path, std::string_view bytes);

}  // namespace thelib
