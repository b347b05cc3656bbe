// Outputs under names claimed as they are taken: a name that is taken at the last moment, by
// another writer or by the user, is never replaced, whichever way the file system lets us move.
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "commands/command_router.h"
#include "test_env.h"
#include "thelib/files/file_claim.h"

namespace {
namespace fs = std::filesystem;
namespace claim = thelib::file_claim;
using commands::Json;
using qmtest::read_file;
using qmtest::TempDir;

// Names of the folder's entries, hidden ones included.
std::vector<std::string> names_in(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir)) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

class FileClaim : public ::testing::TestWithParam<claim::Way> {
 protected:
  void TearDown() override {
    claim::set_before_claim_for_tests(nullptr);
    claim::force_way_for_tests(claim::Way::any);
  }
  TempDir dir;
};

TEST(FileClaimNames, NumberedNames) {
  const struct {
    const char* name;
    const char* want;
  } cases[] = {
      {"a.txt", "a-2.txt"}, {"README", "README-2"}, {".bashrc", ".bashrc-2"}, {"x.tar.gz", "x.tar-2.gz"}, {"name.", "name-2."},
  };
  for (const auto& c : cases) EXPECT_EQ(claim::numbered_file_name(c.name, 2), c.want) << c.name;
  EXPECT_EQ(claim::numbered_file_name("a.txt", 0), "a.txt");
}

TEST_P(FileClaim, TakesTheFirstFreeNameAndReplacesNothing) {
  claim::force_way_for_tests(GetParam());
  dir.write("out/pic.png", "the user's");
  dir.write("out/pic-1.png", "another");
  const auto from = dir.write("work/new.png", "rendered");
  fs::permissions(from, fs::perms(0640));
  auto taken = claim::move_to_unused_name(from.string(), (dir / "out/pic.png").string());
  ASSERT_TRUE(taken.ok()) << taken.error();
  EXPECT_EQ(*taken, (dir / "out/pic-2.png").string());
  // Whichever way it moved, the file keeps its mode.
  EXPECT_EQ(fs::status(*taken).permissions(), fs::perms(0640));
  EXPECT_EQ(read_file(dir / "out/pic-2.png"), "rendered");
  EXPECT_EQ(read_file(dir / "out/pic.png"), "the user's");
  EXPECT_EQ(read_file(dir / "out/pic-1.png"), "another");
  EXPECT_FALSE(fs::exists(from));
}

TEST_P(FileClaim, ANameTakenAtTheLastMomentIsKept) {
  claim::force_way_for_tests(GetParam());
  const std::string wanted = (dir / "out/sums.txt").string();
  fs::create_directories(dir / "out");
  // The name was free when chosen; the user saves a file under it just before the claim.
  claim::set_before_claim_for_tests([&](const std::string& name) {
    if (name == wanted) dir.write("out/sums.txt", "saved meanwhile");
  });
  const auto from = dir.write("work/list.txt", "the list");
  auto taken = claim::move_to_unused_name(from.string(), wanted);
  ASSERT_TRUE(taken.ok()) << taken.error();
  EXPECT_EQ(*taken, (dir / "out/sums-1.txt").string());
  EXPECT_EQ(read_file(dir / "out/sums.txt"), "saved meanwhile");
  EXPECT_EQ(read_file(dir / "out/sums-1.txt"), "the list");
  EXPECT_FALSE(fs::exists(from));
}

TEST_P(FileClaim, APieceTakenMeanwhileMovesTheWholeSetToTheNextBase) {
  claim::force_way_for_tests(GetParam());
  fs::create_directories(dir / "out");
  dir.write("out/big-1.bin.004", "would be joined in");
  std::vector<std::string> pieces;
  for (const char* n : {"001", "002", "003"}) pieces.push_back(dir.write(std::string("work/big.bin.") + n, n).string());
  claim::set_before_claim_for_tests([&](const std::string& name) {
    if (name == (dir / "out/big.bin.002").string()) dir.write("out/big.bin.002", "saved meanwhile");
  });
  auto moved = claim::move_pieces_to_unused_names(pieces, (dir / "out").string());
  ASSERT_TRUE(moved.ok()) << moved.error();
  // big.bin lost its second name, big-1.bin has a fourth piece of someone else's already.
  EXPECT_EQ(*moved, (std::vector<std::string>{(dir / "out/big-2.bin.001").string(), (dir / "out/big-2.bin.002").string(),
                                              (dir / "out/big-2.bin.003").string()}));
  EXPECT_EQ(names_in(dir / "out"), (std::vector<std::string>{"big-1.bin.004", "big-2.bin.001", "big-2.bin.002",
                                                             "big-2.bin.003", "big.bin.002"}));
  EXPECT_EQ(read_file(dir / "out/big.bin.002"), "saved meanwhile");
  EXPECT_EQ(read_file(dir / "out/big-2.bin.003"), "003");
  EXPECT_TRUE(names_in(dir / "work").empty());
}

INSTANTIATE_TEST_SUITE_P(Ways, FileClaim, ::testing::Values(claim::Way::any, claim::Way::link, claim::Way::copy));

TEST(FileClaimDirs, AFolderTakenAtTheLastMomentIsLeftAlone) {
  TempDir dir;
  fs::create_directories(dir / "album");
  claim::set_before_claim_for_tests([&](const std::string& name) {
    if (name == (dir / "album-1").string()) dir.write("album-1/mine.txt", "mine");
  });
  auto made = claim::make_unused_dir((dir / "album/").string());
  claim::set_before_claim_for_tests(nullptr);
  ASSERT_TRUE(made.ok()) << made.error();
  EXPECT_EQ(*made, (dir / "album-2").string());
  EXPECT_TRUE(fs::is_empty(dir / "album-2"));
  EXPECT_EQ(names_in(dir / "album-1"), std::vector<std::string>{"mine.txt"});
}

// The command that has a writer put its output under a free name.
class WriteToUnusedPath : public ::testing::Test {
 protected:
  commands::CommandOutcome write(const std::string& command, const Json& params) {
    return commands::command_router::route("file.write_to_unused_path", {{"command", command}, {"params", params}});
  }
  std::string p(std::string_view relative) const { return (dir / relative).string(); }
  TempDir dir;
};

TEST_F(WriteToUnusedPath, WritesBesideATakenNameAndLeavesNoTemporaryFile) {
  dir.write("out/a.txt", "the user's");
  auto r = write("file.write", {{"output_file", p("out/a.txt")}, {"content", "new"}});
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(r->output_paths, std::vector<std::string>{p("out/a-1.txt")});
  EXPECT_EQ(read_file(dir / "out/a-1.txt"), "new");
  EXPECT_EQ(read_file(dir / "out/a.txt"), "the user's");
  // A folder that does not exist yet is made, as the writers make it.
  r = write("file.write", {{"output_file", p("new/deeper/b.txt")}, {"content", "b"}});
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(names_in(dir / "new/deeper"), std::vector<std::string>{"b.txt"});
  EXPECT_EQ(names_in(dir / "out"), (std::vector<std::string>{"a-1.txt", "a.txt"}));
  // Pieces too; nothing stays where the outputs were written before their folder was made.
  r = write("file.binary.split", {{"input_file", p("out/a.txt")}, {"output_dir", p("pieces/deeper")}, {"chunk_size", 6}});
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(names_in(dir / "pieces/deeper"), (std::vector<std::string>{"a.txt.001", "a.txt.002"}));
  EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{"new", "out", "pieces"}));
}

// Into a folder that exists nothing stays; into one that does not, no folder is made.
TEST_F(WriteToUnusedPath, AFailingWriterLeavesNothingBehind) {
  fs::create_directories(dir / "out");
  const struct {
    const char* command;
    Json params;
    const char* error;
  } cases[] = {
      {"file.copy", {{"input_file", p("missing.txt")}, {"output_file", "c.txt"}}, "No such file or directory"},
      {"file.write", {{"output_file", "d.txt"}, {"content", 5}}, "content must be a string"},
      {"file.binary.join", {{"input_file", p("nothing.001")}, {"output_file", "e.bin"}}, "Not found .001 file"},
      {"file.binary.split", {{"input_file", p("missing.bin")}, {"output_dir", ""}}, "Not a file"},
  };
  for (const char* folder : {"out", "new/deeper"}) {
    for (const auto& c : cases) {
      Json params = c.params;
      for (const char* key : {"output_file", "output_dir"}) {
        if (!params.contains(key)) continue;
        const std::string name = params[key];
        params[key] = (name.empty() ? dir / folder : dir / folder / name).string();
      }
      auto r = write(c.command, params);
      ASSERT_FALSE(r.ok()) << c.command;
      EXPECT_NE(r.error().find(c.error), std::string::npos) << c.command << ": " << r.error();
      EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"out"}) << c.command << " into " << folder;
      EXPECT_TRUE(fs::is_empty(dir / "out")) << c.command << " into " << folder;
    }
  }
  // An empty file splits into no piece: nothing to put in a folder.
  const auto empty = dir.write("out/empty.bin", "");
  auto r = write("file.binary.split", {{"input_file", empty.string()}, {"output_dir", p("new/deeper")}});
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_TRUE(r->output_paths.empty());
  EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"out"});
  // A folder that cannot be made (a file stands in its way) is named, and the output goes.
  const auto source = dir.write("source.txt", "abc");
  for (const auto& [command, key] : {std::pair{"file.copy", "output_file"}, std::pair{"file.binary.split", "output_dir"}}) {
    r = write(command, {{"input_file", source.string()}, {key, p("out/empty.bin/sub/x.txt")}});
    ASSERT_FALSE(r.ok()) << command;
    EXPECT_EQ(r.error().rfind("Cannot create the folder " + p("out/empty.bin/sub"), 0), 0u) << command << ": " << r.error();
    EXPECT_EQ(names_in(dir / "out"), std::vector<std::string>{"empty.bin"}) << command;
  }
}

TEST_F(WriteToUnusedPath, RunsOnlyTheCommandsThatWriteAnOutput) {
  for (const char* command : {"shell.touch", "path.delete", "file.rename", "file.write_to_unused_path"}) {
    auto r = write(command, {{"output_file", p("x")}});
    ASSERT_FALSE(r.ok()) << command;
    EXPECT_EQ(r.error(), std::string("Not a command that writes an output: ") + command);
  }
  auto r = commands::command_router::route("file.write_to_unused_path", {{"command", "file.write"}, {"params", "x"}});
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "`params` must be an object");
  EXPECT_TRUE(fs::is_empty(dir.path()));
}

TEST_F(WriteToUnusedPath, MovesAndFoldersTakeFreeNamesToo) {
  dir.write("a.txt", "mine");
  const auto from = dir.write("b.txt", "moved");
  auto r = commands::command_router::route("file.move_to_unused_path", {{"input_file", from.string()}, {"output_file", p("a.txt")}});
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(r->content, p("a-1.txt"));
  EXPECT_EQ(read_file(dir / "a-1.txt"), "moved");
  r = commands::command_router::route("dir.create_unused", {{"dir", p("a.txt")}});
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(r->content, p("a.txt-1"));
  EXPECT_TRUE(fs::is_directory(dir / "a.txt-1"));
}

}  // namespace
