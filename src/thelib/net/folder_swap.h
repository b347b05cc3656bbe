#pragma once
// Replacing an installed folder by a new one with two renames, so that a process killed at any
// moment leaves one of the two whole beside a leftover that the next start settles.
#include <filesystem>
#include <functional>
#include <optional>
#include <system_error>

#include "thelib/result.h"

namespace thelib::folder_swap {

// Where the installed folder waits while the new one moves in: ".<name>.swap-old" beside it.
std::filesystem::path aside_path(const std::filesystem::path& target);
// Where a new folder may be prepared beside the target: ".<name>.swap-new".
std::filesystem::path staging_path(const std::filesystem::path& target);

// The points between the steps. Tests stop the process there, as a kill would.
enum class Step { MovedAside, MovedIn };
void set_step_hook(std::function<void(Step)> hook);

struct Failure {
  enum class At { MoveAside, MoveIn, RemoveOld } at;
  std::error_code error;
};

// Moves the target (when there is one) aside, the fresh folder into its place, then deletes the
// old one. When the move in fails the old folder is moved back (a failure there is logged and left
// to `recover`). Nothing on success; after RemoveOld the new folder is in place.
std::optional<Failure> swap(const std::filesystem::path& fresh, const std::filesystem::path& target);

// Settles what an interrupted swap left: an old folder beside a missing target is put back, one
// beside a present target is deleted; a staging folder is deleted.
Status recover(const std::filesystem::path& target);

}  // namespace thelib::folder_swap
