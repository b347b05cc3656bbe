// Outputs under names claimed as they are taken: a name that is taken at the last moment, by
// another writer or by the user, is never replaced, whichever way the file system lets us move;
// and an output takes its name only once whole.
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "commands/command_router.h"
#include "test_env.h"
#include "thelib/files/file_claim.h"
#include "thelib/files/file_io.h"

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

// Outputs stopped before they are whole (SIGTERM, SIGKILL, a file-size limit, an exception) leave
// nothing under a name in the target folder: no partial output, no temporary that stays for ever.
// A child process runs the command and is stopped mid-write (its first write past a file-size
// limit) or at the instant the whole output is about to take its name.
bool all_hidden(const std::vector<std::string>& names) {
  return std::all_of(names.begin(), names.end(), [](const std::string& n) { return n.starts_with(".qm-"); });
}

constexpr rlim_t kSizeLimit = 64 * 1024;

enum class At { mid_write, before_name };

int g_stop_signal = 0;
void stop_here(int) { ::raise(g_stop_signal); }

// Runs `call` in a child with the application's clean-up on signals, stopped by `sig` at `at`:
// mid-write is the first write past a file-size limit (SIGXFSZ itself, or the signal sent from
// there), before the name is the instant the whole output is about to take its name. Answers
// the signal the child ended with.
int stopped_child(const std::function<void()>& call, int sig, At at, bool named) {
  const pid_t child = ::fork();
  if (child == 0) {
    thelib::PendingFile::use_named_files_for_tests(named);
    thelib::remove_pending_files_on_signals();
    g_stop_signal = sig;
    if (at == At::mid_write) {
      const struct rlimit limit{kSizeLimit, kSizeLimit};
      ::setrlimit(RLIMIT_FSIZE, &limit);
      if (sig != SIGXFSZ) ::signal(SIGXFSZ, stop_here);
    } else {
      claim::set_before_claim_for_tests([](const std::string&) { ::raise(g_stop_signal); });
    }
    call();
    ::_exit(0);
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  return WIFSIGNALED(status) ? WTERMSIG(status) : -WEXITSTATUS(status) - 1;
}

std::string noisy(std::size_t size) {
  std::string bytes(size, '\0');
  std::uint32_t x = 12345;
  for (auto& b : bytes) {
    x = x * 1103515245u + 12345u;
    b = static_cast<char>(x >> 24);
  }
  return bytes;
}

// A drawing whose PNG is larger than the size limit: many overlapping translucent circles.
std::string busy_svg() {
  std::string svg = R"(<svg xmlns="http://www.w3.org/2000/svg" width="512" height="512">)";
  std::uint32_t x = 7;
  for (int i = 0; i < 400; ++i) {
    x = x * 1103515245u + 12345u;
    svg += "<circle cx=\"" + std::to_string(x % 512) + "\" cy=\"" + std::to_string((x >> 9) % 512) + "\" r=\"" +
           std::to_string(5 + (x >> 18) % 40) + "\" fill=\"#" + std::to_string(100000 + (x >> 4) % 899999) +
           "\" fill-opacity=\"0.5\"/>";
  }
  return svg + "</svg>";
}

struct Writer {
  const char* kind;
  std::string command;
  Json params;  // the output key is added per case
  const char* output_key;
};

class ClaimStopped : public WriteToUnusedPath {
 protected:
  void TearDown() override {
    claim::set_before_claim_for_tests(nullptr);
    claim::force_way_for_tests(claim::Way::any);
  }
  // After a stop: nothing visible stayed; whatever hidden draft a SIGKILL left, the next call in
  // the folder removes (its writer's lock is gone).
  void expect_settled(const fs::path& out, const std::string& what) {
    EXPECT_TRUE(all_hidden(names_in(out))) << what;
    auto next = write("file.write", {{"output_file", (out / "next.txt").string()}, {"content", "next"}});
    ASSERT_TRUE(next.ok()) << next.error();
    EXPECT_EQ(names_in(out), std::vector<std::string>{"next.txt"}) << what;
  }
};

TEST_F(ClaimStopped, AStoppedWriterLeavesNoEntryInTheTargetFolder) {
  const std::string big = dir.write("in/big.bin", noisy(256 * 1024)).string();
  const std::string picture = dir.write("in/busy.svg", busy_svg()).string();
  for (const char* n : {"001", "002", "003"}) dir.write(std::string("in/parts/big.bin.") + n, noisy(48 * 1024));
  const std::string first_part = (dir / "in/parts/big.bin.001").string();
  const std::vector<Writer> writers = {
      {"copy", "file.copy", {{"input_file", big}}, "output_file"},
      {"render", "file.svg_to_png", {{"input_file", picture}, {"width", 512}}, "output_file"},
      {"join", "file.binary.join", {{"input_file", first_part}}, "output_file"},
      {"split", "file.binary.split", {{"input_file", big}, {"chunk_size", 100 * 1024}}, "output_dir"},
  };
  // The drawing's PNG must pass the limit for the render to be stopped mid-write.
  {
    auto alone = write("file.svg_to_png", {{"input_file", picture}, {"width", 512}, {"output_file", (dir / "alone/p.png").string()}});
    ASSERT_TRUE(alone.ok()) << alone.error();
    ASSERT_GT(fs::file_size(alone->output_paths[0]), kSizeLimit);
  }
  int round = 0;
  for (const auto& w : writers) {
    for (const int sig : {SIGTERM, SIGKILL, SIGXFSZ}) {
      for (const At at : {At::mid_write, At::before_name}) {
        for (const bool named : {false, true}) {
          const fs::path out = dir / ("out" + std::to_string(round++));
          fs::create_directories(out);
          Json params = w.params;
          params[w.output_key] = std::string(w.output_key) == "output_dir" ? out.string() : (out / "result.bin").string();
          const std::string what = std::string(w.kind) + ", signal " + std::to_string(sig) +
                                   (at == At::mid_write ? ", mid-write" : ", before the name") + (named ? ", named" : "");
          ASSERT_EQ(stopped_child([&] { (void)write(w.command, params); }, sig, at, named), sig) << what;
          // Only a SIGKILL can leave a draft, hidden: a named one, or the folder of a split's
          // pieces; nothing else leaves anything.
          if (sig != SIGKILL || (!named && w.command != "file.binary.split")) {
            EXPECT_EQ(names_in(out), std::vector<std::string>{}) << what;
          }
          expect_settled(out, what);
        }
      }
    }
  }
}

TEST_F(ClaimStopped, AnExceptionBeforeTheNameLeavesNothing) {
  const fs::path out = dir / "out";
  fs::create_directories(out);
  claim::set_before_claim_for_tests([](const std::string&) { throw std::runtime_error("stopped"); });
  for (const bool named : {false, true}) {
    thelib::PendingFile::use_named_files_for_tests(named);
    EXPECT_THROW((void)write("file.write", {{"output_file", (out / "a.txt").string()}, {"content", "a"}}), std::runtime_error);
    EXPECT_THROW((void)write("file.binary.split", {{"input_file", dir.write("in/s.bin", "123456").string()},
                                                   {"chunk_size", 2},
                                                   {"output_dir", out.string()}}),
                 std::runtime_error);
    EXPECT_EQ(names_in(out), std::vector<std::string>{}) << (named ? "named" : "nameless");
  }
  thelib::PendingFile::use_named_files_for_tests(false);
}

// A move onto another file system copies; stopped half-way, the wanted name holds nothing and
// the source is whole. Across a real second file system where one is at hand (a tmpfs), and
// through the copy the claim falls back to.
TEST_F(ClaimStopped, AMoveStoppedHalfWayLeavesNoFileUnderTheWantedName) {
  const std::string bytes = noisy(512 * 1024);
  struct Source {
    const char* what;
    fs::path dir;
    claim::Way way;
  };
  std::vector<Source> sources = {{"forced copy", dir / "src", claim::Way::copy}};
  struct stat shm{}, here{};
  if (::stat("/dev/shm", &shm) == 0 && ::stat(dir.path().c_str(), &here) == 0 && shm.st_dev != here.st_dev &&
      ::access("/dev/shm", W_OK) == 0)
    sources.push_back({"tmpfs", fs::path("/dev/shm") / ("qm-claim-" + std::to_string(::getpid())), claim::Way::any});
  int round = 0;
  for (const auto& source : sources) {
    fs::create_directories(source.dir);
    const fs::path from = source.dir / "big.bin";
    for (const int sig : {SIGTERM, SIGKILL, SIGXFSZ}) {
      for (const bool named : {false, true}) {
        const fs::path out = dir / ("moved" + std::to_string(round++));
        fs::create_directories(out);
        { std::ofstream(from, std::ios::binary) << bytes; }
        const std::string what = std::string(source.what) + ", signal " + std::to_string(sig) + (named ? ", named" : "");
        const int ended = stopped_child(
            [&] {
              claim::force_way_for_tests(source.way);
              (void)commands::command_router::route("file.move_to_unused_path",
                                                    {{"input_file", from.string()}, {"output_file", (out / "renamed.bin").string()}});
            },
            sig, At::mid_write, named);
        ASSERT_EQ(ended, sig) << what;
        EXPECT_FALSE(fs::exists(out / "renamed.bin")) << what;
        EXPECT_EQ(read_file(from), bytes) << what;
        expect_settled(out, what);
      }
    }
    // Whole, the copy takes the name with the source's mode and modification time.
    fs::permissions(from, fs::perms(0640));
    const auto mtime = fs::last_write_time(from);
    claim::force_way_for_tests(source.way);
    auto r = commands::command_router::route("file.move_to_unused_path",
                                             {{"input_file", from.string()}, {"output_file", p("whole/renamed.bin")}});
    claim::force_way_for_tests(claim::Way::any);
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ(names_in(dir / "whole"), std::vector<std::string>{"renamed.bin"});
    EXPECT_EQ(read_file(dir / "whole/renamed.bin"), bytes);
    EXPECT_EQ(fs::status(dir / "whole/renamed.bin").permissions(), fs::perms(0640));
    EXPECT_EQ(fs::last_write_time(dir / "whole/renamed.bin"), mtime);
    EXPECT_FALSE(fs::exists(from));
    fs::remove_all(dir / "whole");
    if (source.dir.string().starts_with("/dev/shm")) fs::remove_all(source.dir);
  }
}

// Through the claim each writer writes the very bytes, mode and modification time it writes
// alone, whether it writes by path, through a file renamed into place or through a helper.
TEST_F(WriteToUnusedPath, EachWriterWritesWhatItWritesAlone) {
  const std::string svg = dir.write("in/pic.svg", busy_svg()).string();
  auto png = commands::command_router::route("file.svg_to_png", {{"input_file", svg}, {"width", 64}, {"output_file", p("in/pic.png")}});
  ASSERT_TRUE(png.ok()) << png.error();
  fs::permissions(p("in/pic.png"), fs::perms(0640));
  for (const char* n : {"001", "002"}) dir.write(std::string("in/parts/d.bin.") + n, noisy(3000));
  const struct {
    const char* command;
    Json params;
    const char* name;
    bool keeps_times;  // the input's modification time
  } cases[] = {
      {"file.write", {{"format", "base64"}, {"content", "AAEC/w=="}}, "w.bin", false},
      {"file.copy", {{"input_file", p("in/pic.png")}}, "copy.png", true},
      {"file.binary.join", {{"input_file", p("in/parts/d.bin.001")}}, "d.bin", false},
      {"file.svg_to_png", {{"input_file", svg}, {"width", 100}}, "pic.png", false},
      {"file.image_to_svg", {{"input_file", p("in/pic.png")}, {"color_colorful", true}}, "pic.svg", false},
      {"file.image.png_optimize", {{"input_file", p("in/pic.png")}}, "small.png", true},
  };
  for (const auto& c : cases) {
    Json alone = c.params;
    alone["output_file"] = p(std::string("alone/") + c.name);
    auto a = commands::command_router::route(c.command, alone);
    ASSERT_TRUE(a.ok()) << c.command << ": " << a.error();
    Json claimed = c.params;
    claimed["output_file"] = p(std::string("claimed/") + c.name);
    auto r = write(c.command, claimed);
    ASSERT_TRUE(r.ok()) << c.command << ": " << r.error();
    ASSERT_EQ(r->output_paths, std::vector<std::string>{p(std::string("claimed/") + c.name)}) << c.command;
    const fs::path one = dir / "alone" / c.name, other = dir / "claimed" / c.name;
    EXPECT_EQ(read_file(other), read_file(one)) << c.command;
    EXPECT_EQ(fs::status(other).permissions(), fs::status(one).permissions()) << c.command;
    if (c.keeps_times) {
      EXPECT_EQ(fs::last_write_time(other), fs::last_write_time(one)) << c.command;
    }
  }
  EXPECT_EQ(names_in(dir / "claimed").size(), std::size(cases));
}

// An archive of many entries, the last ones larger than the size limit.
fs::path make_archive(const TempDir& dir, const std::string& name) {
  const fs::path archive = dir / name;
  const std::string script =
      "import sys, zipfile, random\n"
      "r = random.Random(1)\n"
      "with zipfile.ZipFile(sys.argv[1], 'w', zipfile.ZIP_STORED) as z:\n"
      "    for i in range(40):\n"
      "        z.writestr('arch/part%02d.bin' % i if i % 2 else 'top%02d.txt' % i, r.randbytes(1000 if i < 30 else 100000))\n";
  const auto made = qmtest::run({"python3", "-c", script, archive.string()});
  EXPECT_EQ(made.code, 0) << made.err;
  return archive;
}

TEST_F(ClaimStopped, AnUnpackStoppedOrBrokenLeavesNoFolder) {
  const fs::path archive = make_archive(dir, "arch.zip");
  int round = 0;
  for (const int sig : {SIGTERM, SIGKILL, SIGXFSZ}) {
    for (const At at : {At::mid_write, At::before_name}) {
      const fs::path out = dir / ("unpacked" + std::to_string(round++));
      fs::create_directories(out);
      const Json params = {{"input_file", archive.string()}, {"output_dir", (out / "arch").string()}};
      const std::string what = "signal " + std::to_string(sig) + (at == At::mid_write ? ", mid-write" : ", before the name");
      ASSERT_EQ(stopped_child([&] { (void)write("zip.unzip_file", params); }, sig, at, false), sig) << what;
      if (sig != SIGKILL) {
        EXPECT_EQ(names_in(out), std::vector<std::string>{}) << what;
      }
      expect_settled(out, what);
    }
  }
  // A broken archive: no folder at all.
  const fs::path out = dir / "broken-out";
  fs::create_directories(out);
  const std::string broken = dir.write("broken.zip", read_file(archive).substr(0, 30000)).string();
  auto r = write("zip.unzip_file", {{"input_file", broken}, {"output_dir", (out / "broken").string()}});
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(names_in(out), std::vector<std::string>{});
  // An entry that fails its checksum: the message names the folder asked for, as the command
  // alone does, not the hidden draft.
  std::string damaged_bytes = read_file(make_archive(dir, "damaged.zip"));
  const std::size_t entry = damaged_bytes.find("top00.txt");
  ASSERT_NE(entry, std::string::npos);
  damaged_bytes[entry + 9 + 500] ^= 1;  // inside the first entry's stored data
  const std::string damaged = dir.write("damaged.zip", damaged_bytes).string();
  r = write("zip.unzip_file", {{"input_file", damaged}, {"output_dir", (out / "damaged").string()}});
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(names_in(out), std::vector<std::string>{});
  auto alone = commands::command_router::route("zip.unzip_file", {{"input_file", damaged}, {"output_dir", (out / "damaged").string()}});
  ASSERT_FALSE(alone.ok());
  EXPECT_EQ(r.error(), alone.error());
  EXPECT_NE(r.error().find((out / "damaged/top00.txt").string()), std::string::npos) << r.error();
  fs::remove_all(out / "damaged");
  // Whole, it takes the folder's name, numbered on the whole name as the folder commands do.
  fs::create_directories(out / "a.b");
  r = write("zip.unzip_file", {{"input_file", archive.string()}, {"output_dir", (out / "a.b").string()}});
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(r->output_paths, std::vector<std::string>{(out / "a.b-1").string()});
  EXPECT_EQ(r->content, (out / "a.b-1").string());
  EXPECT_EQ(names_in(out), (std::vector<std::string>{"a.b", "a.b-1"}));
  EXPECT_EQ(names_in(out / "a.b-1").size(), 21u);  // 20 top files and the folder arch
  EXPECT_EQ(names_in(out / "a.b-1/arch").size(), 20u);
}

// Hidden temporaries of this version whose writer is gone are removed by the next draft in their
// folder; a live writer's (locked) stays. Older versions' temporaries go once untouched an hour;
// anything else that only looks alike stays: another kind, a FIFO, a link, a folder of folders.
TEST_F(ClaimStopped, LeftoversGoWhenNoWriterHoldsThem) {
  const std::vector<std::string> leftovers = {
      ".qm-123-0123456789abcdef.tmp",  ".qm-124-0123456789abcdef.pieces/x.bin.001", ".qm-0badf00d.tmp.png",
      ".qm-0badf00d.tmp",              ".qm-0badf00e.pieces/x.bin.001",             ".qm-0badf00f.pieces/x.bin.001",
      ".qm-0badf00f.pieces/deeper/a",  ".qm-notes.txt",                             ".qm-125-0123456789abcdeX.tmp",
      ".qm-127-0123456789abcdef.folder/sub/a",
  };
  // The user's own entries that carry a draft's name: never taken, however old.
  const std::vector<std::string> lookalikes = {
      ".qm-1-0123456789abcdef.keep", ".qm-2-0123456789abcdef.pieces", ".qm-3-0123456789abcdef.tmp",
      ".qm-4-0123456789abcdef.tmp",  ".qm-0badf0aa.tmp",
  };
  // A live writer's drafts, as another process holds them: locked through their own descriptors.
  const std::vector<std::string> live = {".qm-126-00000000000000aa.tmp", ".qm-126-00000000000000bb.folder"};
  // Older versions' temporaries go once untouched an hour, looked at a little before and after.
  const std::vector<std::string> old = {".qm-0badf00d.tmp", ".qm-0badf00d.tmp.png", ".qm-0badf00e.pieces"};
  const std::vector<std::string> never = {".qm-0badf00f.pieces", ".qm-125-0123456789abcdeX.tmp", ".qm-notes.txt"};
  const struct {
    long later;  // seconds since the leftovers were made
    bool old_gone;
  } cases[] = {{0, false}, {3590, false}, {3610, true}};
  const fs::path elsewhere = dir.write("elsewhere.txt", "linked to");
  int round = 0;
  for (const auto& c : cases) {
    const fs::path out = dir / ("out" + std::to_string(round++));
    const std::string rel = out.string().substr(dir.path().string().size() + 1);
    for (const auto& name : leftovers) dir.write(rel + "/" + name, "x");
    dir.write(rel + "/" + lookalikes[0], "mine");
    dir.write(rel + "/" + lookalikes[1] + "/photos/2024/a.jpg", "a photo");
    ASSERT_EQ(::mkfifo((out / lookalikes[2]).c_str(), 0644), 0);
    fs::create_symlink(elsewhere, out / lookalikes[3]);
    ASSERT_EQ(::mkfifo((out / lookalikes[4]).c_str(), 0644), 0);
    dir.write(rel + "/" + live[0], "being written");
    fs::create_directories(out / live[1]);
    std::vector<thelib::Fd> locks;
    for (const auto& name : live) {
      locks.emplace_back(::open((out / name).c_str(), O_RDONLY | O_CLOEXEC));
      ASSERT_EQ(::flock(locks.back().get(), LOCK_EX | LOCK_NB), 0);
    }
    // Another user's draft is theirs to remove.
    std::vector<std::string> kept = never;
    if (!c.old_gone) kept.insert(kept.end(), old.begin(), old.end());
    if (::geteuid() == 0) {
      dir.write(rel + "/.qm-5-0123456789abcdef.tmp", "someone else's");
      ASSERT_EQ(::chown((out / ".qm-5-0123456789abcdef.tmp").c_str(), 65534, 65534), 0);
      kept.push_back(".qm-5-0123456789abcdef.tmp");
    }
    thelib::set_clock_ahead_for_tests(c.later);
    auto r = write("file.write", {{"output_file", (out / "new.txt").string()}, {"content", "new"}});
    thelib::set_clock_ahead_for_tests(0);
    ASSERT_TRUE(r.ok()) << r.error();
    kept.insert(kept.end(), lookalikes.begin(), lookalikes.end());
    kept.insert(kept.end(), live.begin(), live.end());
    kept.push_back("new.txt");
    std::sort(kept.begin(), kept.end());
    EXPECT_EQ(names_in(out), kept) << c.later << " s later";
    EXPECT_EQ(read_file(out / lookalikes[1] / "photos/2024/a.jpg"), "a photo");
    EXPECT_EQ(read_file(elsewhere), "linked to");
  }
}

// A named draft of a writer that is not claimed (a join written alone, on a file system without
// nameless files) is a draft like the others: a kill leaves only it, hidden, and the next draft
// in the folder removes it.
TEST_F(ClaimStopped, ANamedTemporaryOfAWriterAloneIsADraftToo) {
  for (const char* n : {"001", "002", "003"}) dir.write(std::string("in/parts/big.bin.") + n, noisy(48 * 1024));
  const fs::path out = dir / "out";
  fs::create_directories(out);
  const Json params = {{"input_file", (dir / "in/parts/big.bin.001").string()}, {"output_file", (out / "big.bin").string()}};
  ASSERT_EQ(stopped_child([&] { (void)commands::command_router::route("file.binary.join", params); }, SIGKILL, At::mid_write, true),
            SIGKILL);
  const auto left = names_in(out);
  ASSERT_EQ(left.size(), 1u);
  EXPECT_TRUE(left[0].starts_with(".qm-") && left[0].ends_with(".tmp")) << left[0];
  expect_settled(out, "a join alone");
}

// Where the file system can neither rename without replacing nor link, an empty entry of ours
// takes the name first and the whole draft replaces it: stopped between the two, neither stays.
TEST_F(ClaimStopped, APlaceholderStoppedBeforeTheDraftReplacesItIsRemoved) {
  const fs::path archive = make_archive(dir, "arch.zip");
  const std::vector<Writer> writers = {
      {"write", "file.write", {{"content", "whole"}}, "output_file"},
      {"unpack", "zip.unzip_file", {{"input_file", archive.string()}}, "output_dir"},
  };
  int round = 0;
  for (const auto& w : writers) {
    const fs::path out = dir / ("placed" + std::to_string(round++));
    fs::create_directories(out);
    Json params = w.params;
    params[w.output_key] = (out / "result").string();
    const int ended = stopped_child(
        [&] {
          thelib::set_placeholder_claims_for_tests([](const std::string&) { ::raise(SIGTERM); });
          (void)write(w.command, params);
        },
        SIGTERM, At::before_name, true);
    ASSERT_EQ(ended, SIGTERM) << w.kind;
    EXPECT_EQ(names_in(out), std::vector<std::string>{}) << w.kind;
    // Not stopped, the same way names the whole output.
    thelib::PendingFile::use_named_files_for_tests(true);
    thelib::set_placeholder_claims_for_tests([](const std::string&) {});
    auto r = write(w.command, params);
    thelib::set_placeholder_claims_for_tests(nullptr);
    thelib::PendingFile::use_named_files_for_tests(false);
    ASSERT_TRUE(r.ok()) << w.kind << ": " << r.error();
    EXPECT_EQ(r->output_paths, std::vector<std::string>{(out / "result").string()}) << w.kind;
    EXPECT_EQ(names_in(out), std::vector<std::string>{"result"}) << w.kind;
  }
  EXPECT_EQ(read_file(dir / "placed0/result"), "whole");
  EXPECT_EQ(names_in(dir / "placed1/result").size(), 21u);
}

// A split's pieces wait in a draft folder locked by its writer: another program writing into the
// same folder meanwhile (whose first draft there clears what is abandoned) leaves it alone, and
// the split, paused and resumed, ends whole.
TEST_F(ClaimStopped, APausedSplitFinishesWholeBesideAnotherWriter) {
  const std::string bytes = noisy(300 * 1024);
  const std::string big = dir.write("in/big.bin", bytes).string();
  const fs::path out = dir / "out";
  fs::create_directories(out);
  const pid_t child = ::fork();
  if (child == 0) {
    // Paused with its pieces written, just before they take their names.
    static bool paused = false;
    claim::set_before_claim_for_tests([](const std::string&) {
      if (!std::exchange(paused, true)) ::raise(SIGSTOP);
    });
    auto r = write("file.binary.split", {{"input_file", big}, {"chunk_size", 100 * 1024}, {"output_dir", out.string()}});
    ::_exit(r.ok() && r->output_paths.size() == 3 ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, WUNTRACED), child);
  ASSERT_TRUE(WIFSTOPPED(status));
  auto other = write("file.write", {{"output_file", (out / "other.txt").string()}, {"content", "other"}});
  ASSERT_TRUE(other.ok()) << other.error();
  ::kill(child, SIGCONT);
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(names_in(out), (std::vector<std::string>{"big.bin.001", "big.bin.002", "big.bin.003", "other.txt"}));
  EXPECT_EQ(read_file(out / "big.bin.001") + read_file(out / "big.bin.002") + read_file(out / "big.bin.003"), bytes);
}

// A save-to path that steps back ("..") after a folder that does not exist yet names the folder it
// would reach once made: the output is written there, and the missing folder is never made.
TEST_F(WriteToUnusedPath, AStepBackAfterAMissingFolderIsResolvedFirst) {
  std::vector<fs::path> starts = {dir / "here"};
  struct stat shm{}, here{};
  const fs::path other = fs::path("/dev/shm") / ("qm-dots-" + std::to_string(::getpid()));
  if (::stat("/dev/shm", &shm) == 0 && ::stat(dir.path().c_str(), &here) == 0 && shm.st_dev != here.st_dev &&
      ::access("/dev/shm", W_OK) == 0)
    starts.push_back(other);
  const std::string source = dir.write("source.bin", "copied").string();
  for (const auto& start : starts) {
    fs::create_directories(start);
    // From `start`, through a missing folder, back up to the temporary folder and into "x".
    const std::string back = (start / "missing" / ".." / ".." / fs::relative(dir.path(), start.parent_path()) / "x").string();
    auto r = write("file.copy", {{"input_file", source}, {"output_file", back + "/out.bin"}});
    ASSERT_TRUE(r.ok()) << back << ": " << r.error();
    EXPECT_EQ(fs::canonical(r->output_paths[0]), fs::canonical(dir / "x/out.bin"));
    EXPECT_EQ(read_file(dir / "x/out.bin"), "copied");
    EXPECT_FALSE(fs::exists(start / "missing")) << back;
    r = write("file.binary.split", {{"input_file", source}, {"chunk_size", 4}, {"output_dir", back + "/pieces"}});
    ASSERT_TRUE(r.ok()) << back << ": " << r.error();
    EXPECT_EQ(names_in(dir / "x/pieces"), (std::vector<std::string>{"source.bin.001", "source.bin.002"}));
    EXPECT_FALSE(fs::exists(start / "missing")) << back;
    fs::remove_all(dir / "x");
  }
  fs::remove_all(other);
}

// A folder filled over several calls: hidden while it is filled, named when claimed (numbered
// when the name is taken), removed when dropped; only drafts made so answer.
TEST_F(WriteToUnusedPath, ADraftFolderTakesItsNameOnlyWhenClaimed) {
  const auto route = commands::command_router::route;
  fs::create_directories(dir / "out/Album");
  auto made = route("dir.new_draft", {{"dir", p("out/Album")}});
  ASSERT_TRUE(made.ok()) << made.error();
  const std::string draft = made->content;
  EXPECT_EQ(names_in(dir / "out"), (std::vector<std::string>{draft.substr(draft.rfind('/') + 1), "Album"}));
  EXPECT_TRUE(draft.ends_with(".folder")) << draft;
  auto copied = write("file.copy", {{"input_file", dir.write("a.txt", "a").string()}, {"output_file", draft + "/sub/a.txt"}});
  ASSERT_TRUE(copied.ok()) << copied.error();
  EXPECT_EQ(names_in(dir / "out").size(), 2u);
  auto claimed = route("dir.claim_draft", {{"draft", draft}});
  ASSERT_TRUE(claimed.ok()) << claimed.error();
  EXPECT_EQ(claimed->content, p("out/Album-1"));
  EXPECT_EQ(read_file(dir / "out/Album-1/sub/a.txt"), "a");
  EXPECT_EQ(names_in(dir / "out"), (std::vector<std::string>{"Album", "Album-1"}));
  // Into folders that do not exist yet, made only when it is claimed; dropped, nothing stays.
  made = route("dir.new_draft", {{"dir", p("new/deeper/Album")}});
  ASSERT_TRUE(made.ok()) << made.error();
  EXPECT_FALSE(fs::exists(dir / "new"));
  ASSERT_TRUE(route("dir.drop_draft", {{"draft", made->content}}).ok());
  EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{"a.txt", "out"}));
  // A path that is not a draft of this program, or one already claimed or dropped, is refused.
  for (const std::string& path : {p("out/Album"), draft, made->content.get<std::string>()}) {
    for (const char* command : {"dir.claim_draft", "dir.drop_draft"}) {
      auto r = route(command, {{"draft", path}});
      ASSERT_FALSE(r.ok()) << command << " " << path;
      EXPECT_EQ(r.error(), "Not a draft folder: " + path);
    }
  }
  EXPECT_TRUE(fs::is_directory(dir / "out/Album"));
}

}  // namespace
