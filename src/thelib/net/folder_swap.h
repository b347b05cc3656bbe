#pragma once
// Replacing an installed folder by a new one. The two are exchanged in one step, so that at every
// instant the target path names one whole folder; a kill leaves at most a leftover beside it that
// the next start deletes.
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "thelib/fd.h"
#include "thelib/result.h"

namespace thelib::folder_swap {

// Where swaps of earlier builds (two renames) left the installed folder while the new one moved
// in: ".<name>.swap-old" beside it.
std::filesystem::path aside_path(const std::filesystem::path& target);
// A new folder beside the target to prepare a replacement in: ".<name>.swap-new-XXXXXX", a name of
// its own, so that no other preparation can be mistaken for it. After an exchange the old folder
// waits there until it is deleted.
Result<std::filesystem::path> make_staging(const std::filesystem::path& target);
// What swaps left beside the target: the aside folder and every staging folder (".<name>.swap-new"
// of earlier builds too).
std::vector<std::filesystem::path> leftovers(const std::filesystem::path& target);

// An advisory lock (flock) on ".<name>.swap-lock" beside the target, held while this lives. Every
// process that replaces the target holds it from preparing the new folder to the exchange, so
// that one replacement runs at a time and nobody removes a folder that another is still filling.
// The file stays: were it removed, two processes could each lock a file of that name.
class Lock {
 public:
  // Nothing when another holder has it.
  static Result<std::optional<Lock>> try_take(const std::filesystem::path& target);

 private:
  explicit Lock(Fd fd) : fd_(std::move(fd)) {}
  Fd fd_;
};

// The points between the steps. Tests stop the process there, as a kill would.
enum class Step {
  Staged,      // the new folder is ready; nothing was moved
  Exchanged,   // the target holds the new folder, the fresh path the old one
  MovedAside,  // two renames only: the target is missing, the old folder is aside
  MovedIn,     // two renames only: the target holds the new folder, the old one is aside
};
void set_step_hook(std::function<void(Step)> hook);
// Makes every exchange answer as on a file system that cannot exchange two folders.
void set_exchange_unsupported_for_tests(bool unsupported);
// After the exchange, while `again` answers true, exchanges the two folders back and forth once
// more, so that a test can watch the target through many exchanges.
void set_exchange_repeat_for_tests(std::function<bool()> again);

struct Failure {
  enum class At { LastCheck, CannotExchange, Exchange, MoveAside, MoveIn, RemoveOld } at;
  std::error_code error;
  std::string message;  // LastCheck: what the check answered
};

// Runs right before the folders are exchanged; its failure leaves both as they are.
using LastCheck = std::function<Status()>;

// Exchanges the fresh folder with the target in one rename (a missing target is simply
// replaced), then deletes the old folder from the fresh path. Nothing on success; after RemoveOld
// the new folder is in place. CannotExchange: the file system cannot do it in one step, and
// nothing was moved.
std::optional<Failure> exchange(const std::filesystem::path& fresh, const std::filesystem::path& target,
                                const LastCheck& last_check = {});

// For data folders that no running program sits in: the exchange, or where the file system
// cannot exchange, the target moved aside and the fresh folder moved in, each settled by
// `recover` after a kill. When the move in fails the old folder is moved back (a failure there is
// logged and left to `recover`).
std::optional<Failure> swap(const std::filesystem::path& fresh, const std::filesystem::path& target);

// Settles a folder left aside beside the target: put back when the target is missing, else
// deleted.
Status settle_aside(const std::filesystem::path& aside, const std::filesystem::path& target);

// Settles what an interrupted swap left: the aside folder (`settle_aside`) and the staging
// folders, which are deleted. Where other processes may be preparing a folder, only under `Lock`.
Status recover(const std::filesystem::path& target);

}  // namespace thelib::folder_swap
