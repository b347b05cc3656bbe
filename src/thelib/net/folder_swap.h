#pragma once
// Replacing an installed folder by a new one. The two are exchanged in one step, so that at every
// instant the target path names one whole folder; a kill leaves at most a leftover beside it that
// the next start deletes.
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <system_error>

#include "thelib/result.h"

namespace thelib::folder_swap {

// Where swaps of earlier builds (two renames) left the installed folder while the new one moved
// in: ".<name>.swap-old" beside it.
std::filesystem::path aside_path(const std::filesystem::path& target);
// Where a new folder may be prepared beside the target: ".<name>.swap-new". After an exchange
// the old folder waits there until it is deleted.
std::filesystem::path staging_path(const std::filesystem::path& target);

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
// folder, which is deleted.
Status recover(const std::filesystem::path& target);

}  // namespace thelib::folder_swap
