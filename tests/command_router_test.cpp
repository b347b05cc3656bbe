// The router table's effect flags decide what the IPC fuzz target may call with random
// parameters, so a command that writes or reaches outside must say so.
#include <filesystem>
#include <map>
#include <string>
#include <string_view>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "commands/command_router.h"
#include "test_env.h"

namespace {

using commands::command_router::command_table;
using commands::command_router::kChangesFiles;
using commands::command_router::kReachesOutside;
using commands::command_router::kReadsWithoutBound;
namespace fs = std::filesystem;

// Every file and folder under `root` with its size and modification time.
std::map<std::string, std::string> snapshot(const fs::path& root) {
  // Keyed by path string, so comparing two snapshots ignores iteration order; folders record "dir"
  // in place of a size, and the write-time count catches a rewrite that keeps the size.
  std::map<std::string, std::string> seen;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    const auto size = entry.is_regular_file() ? std::to_string(entry.file_size()) : "dir";
    seen[entry.path().string()] = size + "@" + std::to_string(entry.last_write_time().time_since_epoch().count());
  }
  return seen;
}

// Checks the table in both directions: each command's effects must equal its entry here exactly,
// and an unlisted command must have none.
TEST(CommandTable, WritersAndOutsideReachersCarryTheirFlags) {
  // Short names keep the table below readable; w | r means both flags are set.
  const unsigned w = kChangesFiles, o = kReachesOutside, r = kReadsWithoutBound;
  const std::map<std::string_view, unsigned> flagged = {
      {"path.locate", o},
      {"path.locate.app_data_dir", o},
      {"path.new_temp_file_path", w},
      {"path.delete", w},
      {"file.rename", w},
      {"path.rename", w},
      {"file.copy", w},
      {"files.clear", w},
      {"file.info.metadata", o},
      {"file.binary.split", w},
      {"file.binary.join", w},
      {"file.count_files", r},
      {"file.read", r},
      {"file.write", w},
      {"file.hash", r},
      {"file.move_to_unused_path", w},
      {"file.write_to_unused_path", w | r},
      {"dir.create_unused", w},
      {"dir.new_draft", w},
      {"dir.claim_draft", w},
      {"dir.drop_draft", w},
      {"file.image.png_optimize", w | r},
      {"file.image.remove_background", w | r},
      {"image.svg_to_png", r},
      {"file.svg_to_png", w | r},
      {"file.image_to_svg", w | r},
      {"font.list_system_fonts", r},
      {"tool_data.check_model", r},
      {"url.open", o},
      {"zip.unzip_file", w},
      {"http.download_file", w | o},
      {"updater.update_functions", w | o},
      {"updater.update_i18n", w | o},
      {"updater.download_app_windows_installer", w | o},
  };
  // A command added to the router with effects but not to this list fails here, since a missing
  // entry expects 0; a flag set beyond the listed ones also fails.
  for (const auto& [name, command] : command_table()) {
    const auto it = flagged.find(name);
    EXPECT_EQ(command.effects, it == flagged.end() ? 0u : it->second) << name;
  }
  // Catches stale entries: a listed name the router no longer has would otherwise pass without
  // notice.
  for (const auto& [name, effects] : flagged) EXPECT_TRUE(command_table().contains(name)) << name;
}

// Each command that claims no effect is run with every usual path key pointing into a folder
// that must come out unchanged.
TEST(CommandTable, CommandsWithoutEffectsLeaveTheirPathsAlone) {
  qmtest::TempDir dir;
  const auto file = dir.write("in/notes.txt", "hello\n").string();
  dir.write("in/sub/more.txt", "more\n");
  const std::string folder = (dir / "in").string();
  // Every path key points inside "in", and the output keys name files that do not exist yet, so
  // creating one also shows up in the snapshot.
  const nlohmann::json params = {
      {"input_file", file},     {"input_path", file},
      {"path", folder},         {"paths", {file, folder}},
      {"input_paths", {file}},  {"output_file", (dir / "in/out.bin").string()},
      {"output_path", (dir / "in/out2.bin").string()},
      {"output_dir", (dir / "in/outdir").string()},
      {"dir", folder},          {"text", "hello"},
      {"pattern", "l+"},        {"target", "x"},
      {"replacement", "y"},     {"name", "notes"},
      {"extension", "txt"},     {"files", {file}},
      {"content", "written"},   {"format", "text"},
  };
  // One baseline before the loop; the first command is compared against it.
  auto before = snapshot(dir.path());
  for (const auto& [name, command] : command_table()) {
    // Commands with any flag may write by design and are left out.
    if (command.effects != 0) continue;
    (void)commands::command_router::route(std::string(name), params);
    auto after = snapshot(dir.path());
    EXPECT_EQ(after, before) << name << " changed the folder it was given";
    // Rebasing after each command blames a change only on the command that made it, not on every
    // later one.
    before = std::move(after);
  }
}

}  // namespace
