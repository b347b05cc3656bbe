// The file commands through the router, on files the tests make.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <random>

#include <gtest/gtest.h>

#include "commands/command_router.h"
#include "test_env.h"
#include "thelib/text/base64.h"

namespace {
namespace fs = std::filesystem;
using commands::Json;
using qmtest::TempDir;

// Every test reaches the commands through this one call, with the command name and its JSON
// parameters as they would arrive from outside.
commands::CommandOutcome route(const std::string& command, const Json& params) {
  return commands::command_router::route(command, params);
}

// On an unexpected success this returns "<ok> " plus the whole serialized outcome rather than an
// empty string, so a failed EXPECT_EQ shows what the command answered instead.
std::string error_of(const std::string& command, const Json& params) {
  auto r = route(command, params);
  return r.ok() ? "<ok> " + r->to_json().dump() : r.error();
}

// A failed route records a non-fatal failure naming the command and its error, then returns the
// "<failed>" string so the caller's comparison fails without touching the content of a failed
// outcome.
Json content_of(const std::string& command, const Json& params) {
  auto r = route(command, params);
  EXPECT_TRUE(r.ok()) << command << ": " << r.error();
  return r.ok() ? r->content : Json("<failed>");
}

// Returns false when setxattr fails, as on file systems without user attributes; callers use the
// result to skip attribute checks rather than fail. Flags 0 lets the call create or replace the
// attribute.
bool set_user_xattr(const fs::path& p, const std::string& name, const std::string& value) {
  return ::setxattr(p.c_str(), name.c_str(), value.data(), value.size(), 0) == 0;
}

// Each test gets a fresh TempDir; p turns a relative name into the absolute path string that the
// command parameters take.
class FileCommands : public ::testing::Test {
 protected:
  TempDir dir;
  std::string p(std::string_view relative) const { return (dir / relative).string(); }
};

// --- rename and copy ---

TEST_F(FileCommands, RenameCreatesMissingFoldersAndAnswersTheOutput) {
  // The same scenario runs for both command names. The source is rewritten on each pass because
  // the previous pass moved it away.
  for (const char* command : {"file.rename", "path.rename"}) {
    dir.write("x.txt", "data");
    auto r = route(command, {{"input_file", p("x.txt")}, {"output_path", p("out/sub/x.txt")}});
    ASSERT_TRUE(r.ok()) << r.error();
    // Comparing the whole serialized outcome pins the field names and values: content true, an
    // empty message, status "ok", and the new path as the only output path.
    EXPECT_EQ(r->to_json(), Json::parse(R"({"content":true,"message":"","output_paths":[")" + p("out/sub/x.txt") +
                                        R"("],"status":"ok"})"));
    EXPECT_FALSE(fs::exists(dir / "x.txt"));
    EXPECT_EQ(qmtest::read_file(dir / "out/sub/x.txt"), "data");
    // Removing "out" makes the second pass create the missing folders again.
    fs::remove_all(dir / "out");
  }
}

TEST_F(FileCommands, RenameOntoAnotherFileSystemCopiesAndDeletes) {
  const fs::path other = "/dev/shm";
  struct stat a{}, b{};
  // Equal st_dev values mean both folders sit on one file system, where a plain rename would
  // succeed and the copy-and-delete path would go untested, so the test skips.
  if (::stat(other.c_str(), &a) != 0 || ::stat(dir.path().c_str(), &b) != 0 || a.st_dev == b.st_dev)
    GTEST_SKIP() << "no second file system at hand";
  // The process id in the name keeps concurrent runs from colliding in the shared folder.
  const fs::path target = other / ("quillmarsh-rename-" + std::to_string(::getpid()));
  dir.write("x.bin", "moved");
  // This passes "output_file" where the first test passes "output_path"; the command accepts both
  // keys.
  auto r = route("file.rename", {{"input_file", p("x.bin")}, {"output_file", target.string()}});
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(r->content, true);
  EXPECT_FALSE(fs::exists(dir / "x.bin"));
  EXPECT_EQ(qmtest::read_file(target), "moved");
  fs::remove(target);
}

TEST_F(FileCommands, CopyKeepsContentPermissionsTimesAndAttributes) {
  auto src = dir.write("a.txt", "content");
  // These bits make mode 0640, which is checked after the copy.
  fs::permissions(src, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
  // utimensat takes the access time first and the modification time second. The two values differ,
  // so the later check proves that the modification time in particular was carried over.
  const struct timespec times[2] = {{1700000000, 0}, {1600000000, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, src.c_str(), times, 0), 0);
  const bool xattrs = set_user_xattr(src, "user.tag", "blue");
  // The destination already holds longer content, so the copy must truncate it; any leftover tail
  // would fail the "content" check.
  dir.write("b/a.txt", "older and longer content");

  auto r = route("file.copy", {{"input_file", p("a.txt")}, {"output_file", p("b/a.txt")}});
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(r->output_paths, std::vector<std::string>{p("b/a.txt")});
  EXPECT_EQ(qmtest::read_file(dir / "b/a.txt"), "content");
  EXPECT_EQ(qmtest::read_file(src), "content");
  struct stat st{};
  ASSERT_EQ(::stat(p("b/a.txt").c_str(), &st), 0);
  // The 07777 mask keeps the permission and special bits and drops the file-type bits that st_mode
  // also carries.
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  EXPECT_EQ(st.st_mtim.tv_sec, 1600000000);
  if (xattrs) {
    char value[16] = {};
    // The expected length 4 is the size of "blue". The buffer is zero-filled, so EXPECT_STREQ
    // finds a terminator that getxattr does not write.
    EXPECT_EQ(::getxattr(p("b/a.txt").c_str(), "user.tag", value, sizeof value), 4);
    EXPECT_STREQ(value, "blue");
  }
}

TEST_F(FileCommands, CopyReadsFilesThatDoNotKnowTheirSize) {
  // Pseudo-files report a size of 0; their content only shows when read.
  ASSERT_TRUE(route("file.copy", {{"input_file", "/proc/self/status"}, {"output_file", p("status")}}).ok());
  // A copy that trusted the reported size would leave an empty file, and the search for "Name:"
  // would find nothing.
  EXPECT_NE(qmtest::read_file(dir / "status").find("Name:"), std::string::npos);
}

TEST_F(FileCommands, CopyOntoItselfFailsWithoutTouchingTheData) {
  dir.write("a.txt", "keep me");
  fs::create_symlink(dir / "a.txt", dir / "link.txt");
  for (const char* out : {"a.txt", "link.txt"}) {
    // The same path and a symlink to it both count as the destination being the source. The error
    // is errno text followed by "(os error N)".
    EXPECT_EQ(error_of("file.copy", {{"input_file", p("a.txt")}, {"output_file", p(out)}}), "File exists (os error 17)");
    // The source must still be intact after each attempt, so the check has to happen before any
    // truncation of the destination.
    EXPECT_EQ(qmtest::read_file(dir / "a.txt"), "keep me");
  }
}

TEST_F(FileCommands, RenameAndCopyReportMissingParametersAndSystemErrors) {
  // Each missing-parameter message names the absent key.
  EXPECT_EQ(error_of("file.copy", {{"output_file", p("x")}}), "Missing parameter: input_file");
  EXPECT_EQ(error_of("file.rename", {{"input_file", p("x")}}), "Missing parameter: output_file");
  // System errors come back as errno text for both copy and rename.
  EXPECT_EQ(error_of("file.copy", {{"input_file", p("nope")}, {"output_file", p("x")}}),
            "No such file or directory (os error 2)");
  EXPECT_EQ(error_of("file.rename", {{"input_file", p("nope")}, {"output_file", p("x")}}),
            "No such file or directory (os error 2)");
}

// --- files.clear ---

TEST_F(FileCommands, ClearDeletesMatchingFilesAtEveryDepthButNoFolder) {
  dir.write("d/a.tmp", "");
  dir.write("d/keep.txt", "");
  dir.write("d/s/b.tmp", "");
  dir.write("d/s/t/c.tmp", "");
  dir.write("d/s/t.tmp/inside.txt", "");  // a folder whose name matches stays
  // The name pattern is a regex tested against the entry's name. Three files match here, so the
  // expected count is 3: a.tmp, s/b.tmp and s/t/c.tmp.
  auto r = route("files.clear", {{"input_paths", {p("d")}}, {"includes", {{"name_patterns", {R"(\.tmp$)"}}}}});
  ASSERT_TRUE(r.ok()) << r.error();
  // The count is reported twice: as text in message and as a number in content. Deleting produces
  // no output paths.
  EXPECT_EQ(r->message, "3");
  EXPECT_EQ(r->content, 3);
  EXPECT_TRUE(r->output_paths.empty());
  EXPECT_FALSE(fs::exists(dir / "d/a.tmp"));
  EXPECT_FALSE(fs::exists(dir / "d/s/t/c.tmp"));
  EXPECT_TRUE(fs::exists(dir / "d/keep.txt"));
  EXPECT_TRUE(fs::exists(dir / "d/s/t.tmp/inside.txt"));
}

TEST_F(FileCommands, ClearMatchesPathPatternsAndDeletesNothingWithoutPatterns) {
  dir.write("d/logs/x.txt", "");
  dir.write("d/y.txt", "");
  // With no includes at all, nothing matches, so the command deletes nothing rather than
  // everything.
  auto none = route("files.clear", {{"input_paths", {p("d")}}});
  ASSERT_TRUE(none.ok());
  EXPECT_EQ(none->message, "0");
  EXPECT_EQ(none->content, 0);
  // "paths" is accepted as a source key. The path pattern "/logs/" is searched in the full path,
  // so only d/logs/x.txt matches.
  EXPECT_EQ(content_of("files.clear", {{"paths", {p("d")}}, {"includes", {{"path_patterns", {"/logs/"}}}}}), 1);
  EXPECT_FALSE(fs::exists(dir / "d/logs/x.txt"));
  EXPECT_TRUE(fs::exists(dir / "d/y.txt"));
}

TEST_F(FileCommands, ClearTakesTheFirstPathSourceThatGivesItems) {
  dir.write("a/x.tmp", "");
  dir.write("b/x.tmp", "");
  // "tmp" is unanchored, so it matches anywhere in a name.
  const Json includes = {{"name_patterns", {"tmp"}}};
  struct Case {
    Json params;
    int deleted;
  } cases[] = {
      {{{"input_paths", Json::array()}, {"paths", {p("a")}}, {"includes", includes}}, 1},
      {{{"input_paths", {""}}, {"input_dir", p("b")}, {"includes", includes}}, 0},
      {{{"input_dir", nullptr}, {"input_file", p("b")}, {"includes", includes}}, 0},
      {{{"input_file", p("b/x.tmp")}, {"includes", includes}}, 1},
      {{{"input_paths", {p("missing"), 7}}, {"includes", includes}}, 0},
  };
  // The cases run in order against the same files, so each count depends on the earlier ones. The
  // empty input_paths array is passed over for paths, deleting a/x.tmp. The input_dir in case two
  // is not walked, because b/x.tmp is still there for case four to delete. The missing path and
  // the number 7 in case five give 0 rather than an error.
  for (const auto& c : cases) EXPECT_EQ(content_of("files.clear", c.params), c.deleted) << c.params.dump();
  EXPECT_FALSE(fs::exists(dir / "a/x.tmp"));
  EXPECT_FALSE(fs::exists(dir / "b/x.tmp"));
}

TEST_F(FileCommands, ClearRejectsBadParametersBeforeTouchingFiles) {
  dir.write("d/x.tmp", "");
  const Json d = {p("d")};
  struct Case {
    Json params;
    const char* error;
  } cases[] = {
      {{{"input_paths", nullptr}}, "input_paths must be an array"},
      {{{"paths", "x"}}, "paths must be an array"},
      {Json::object(), "Missing parameter `input_paths`"},
      {Json::array(), "Missing parameter `input_paths`"},
      {{{"input_paths", d}, {"includes", {{"name_patterns", {"tmp", 5}}}}}, "Invalid include name patterns:Number(5)"},
      {{{"input_paths", d}, {"includes", {{"name_patterns", {""}}}}}, R"(Invalid include name patterns:String(""))"},
      {{{"input_paths", d}, {"includes", {{"name_patterns", {"tmp"}}, {"path_patterns", {"("}}}}},
       R"(Invalid include path patterns:String("("),error:"missing ): (")"},
  };
  // A null input_paths counts as present but of the wrong type. An empty object and a top-level
  // array both count as missing. A non-string or empty pattern is rejected. An unparsable regex
  // adds the regex library's own message after "error:". The last case has a valid name pattern,
  // so the path pattern's validation is reached.
  for (const auto& c : cases) EXPECT_EQ(error_of("files.clear", c.params), c.error) << c.params.dump();
  // The file survives every case, including the one with a valid name pattern, so all parameters
  // are checked before any deletion.
  EXPECT_TRUE(fs::exists(dir / "d/x.tmp"));
}

TEST_F(FileCommands, ClearRemovesLinksAsLinksAndStaysOutOfLinkedFolders) {
  dir.write("outside/precious.tmp", "");
  dir.write("outside/target.tmp", "");
  dir.write("sel/own.tmp", "");
  // The selection gets a link to a folder outside it, a link to a file outside it, and is itself
  // reached through a link.
  fs::create_directory_symlink(dir / "outside", dir / "sel/linked-folder");
  fs::create_symlink(dir / "outside/target.tmp", dir / "sel/link.tmp");
  fs::create_directory_symlink(dir / "sel", dir / "selected-link");

  // A link named in the selection itself is followed.
  auto r = route("files.clear", {{"input_paths", {p("selected-link")}}, {"includes", {{"name_patterns", {"tmp$"}}}}});
  ASSERT_TRUE(r.ok()) << r.error();
  // The two deletions are own.tmp and link.tmp, the link itself. linked-folder is not entered, so
  // precious.tmp stays, and the file link is removed as a link, so target.tmp stays.
  EXPECT_EQ(r->content, 2);
  EXPECT_FALSE(fs::exists(dir / "sel/own.tmp"));
  // is_symlink is used because fs::exists follows links and would report on the target instead.
  EXPECT_FALSE(fs::is_symlink(dir / "sel/link.tmp"));
  EXPECT_TRUE(fs::exists(dir / "outside/target.tmp"));
  EXPECT_TRUE(fs::exists(dir / "outside/precious.tmp"));
}

TEST_F(FileCommands, ClearDoesNotWalkBackUpALinkToAnAncestor) {
  dir.write("d/a.tmp", "");
  // The link resolves against d, so "up" points at the temp folder that holds d. Following it
  // would reach d again, yet the count stays at 1, d/a.tmp.
  fs::create_directory_symlink("..", dir / "d/up");
  EXPECT_EQ(content_of("files.clear", {{"input_paths", {p("d")}}, {"includes", {{"name_patterns", {"tmp"}}}}}), 1);
}

// --- attributes ---

TEST_F(FileCommands, BasicInfoOfAFile) {
  // The size comes back as the string "1024", not a number.
  auto file = dir.write("x.txt", std::string(1024, 'x'));
  const struct timespec times[2] = {{1709647629, 0}, {1709647629, 0}};  // 2024-03-05 14:07:09 UTC
  ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), times, 0), 0);
  Json info = content_of("file.info.basic", {{"input_file", file.string()}});
  std::vector<std::string> keys;
  for (const auto& [k, v] : info.items()) keys.push_back(k);
  // The keys must be exactly these six, so a plain file gets no LinkTarget. FileCreateDate is only
  // checked for presence, since creation times depend on the file system.
  EXPECT_EQ(keys, (std::vector<std::string>{"FileAccessDate", "FileCreateDate", "FileModifyDate", "FileSize", "PathName", "PathType"}));
  EXPECT_EQ(info["PathType"], "FILE");
  EXPECT_EQ(info["PathName"], "x.txt");
  EXPECT_EQ(info["FileSize"], "1024");
  // Dates are written with seconds and a "+00:00" offset. Access and modify dates match because
  // both times were set to the same instant.
  EXPECT_EQ(info["FileModifyDate"], "2024-03-05 14:07:09 +00:00");
  EXPECT_EQ(info["FileAccessDate"], "2024-03-05 14:07:09 +00:00");
}

TEST_F(FileCommands, BasicInfoOfLinksFoldersAndMissingPaths) {
  dir.write("x.txt", "12345");
  fs::create_directories(dir / "sub");
  // The relative target "../x.txt" resolves against sub, reaching x.txt.
  fs::create_symlink("../x.txt", dir / "sub/link");
  Json link = content_of("file.info.basic", {{"input_path", p("sub/link")}});
  EXPECT_EQ(link["PathType"], "SYMLINK");
  // LinkTarget is the link text as stored, not a resolved path.
  EXPECT_EQ(link["LinkTarget"], "../x.txt");
  // The size is 5, from x.txt's "12345", not 8, the length of the link text, so the size follows
  // the link.
  EXPECT_EQ(link["FileSize"], "5");
  EXPECT_EQ(link["PathName"], "link");

  EXPECT_EQ(content_of("file.info.basic", {{"input_file", p("sub")}})["PathType"], "DIR");
  Json root = content_of("file.info.basic", {{"input_file", "/"}});
  // "/" has no final component, so PathName is empty.
  EXPECT_EQ(root["PathName"], "");
  EXPECT_EQ(root["PathType"], "DIR");

  fs::create_symlink("gone", dir / "dangling");
  // A dangling link reports "File not found" even though the link itself exists, because the
  // lookup follows it.
  EXPECT_EQ(error_of("file.info.basic", {{"input_file", p("dangling")}}), "File not found");
  EXPECT_EQ(error_of("file.info.basic", {{"input_file", p("missing")}}), "File not found");
  // An empty string counts as a missing value.
  EXPECT_EQ(error_of("file.info.basic", {{"input_file", ""}}), "Missing value for parameter: input_file");

  ASSERT_EQ(::mkfifo(p("pipe").c_str(), 0600), 0);
  // A FIFO is neither file, folder nor link, so it reports "UNKNOWN".
  EXPECT_EQ(content_of("file.info.basic", {{"input_file", p("pipe")}})["PathType"], "UNKNOWN");
}

// --- split and join ---

std::string random_bytes(std::size_t n) {
  // The fixed seed 7 makes the data the same on every run. The cast keeps the low byte of each
  // 32-bit draw.
  std::mt19937 gen(7);
  std::string s(n, '\0');
  for (auto& c : s) c = static_cast<char>(gen());
  return s;
}

TEST_F(FileCommands, SplitWithTheDefaultChunkAndJoinBack) {
  const std::string data = random_bytes(2'500'000);
  dir.write("data.zip", data);
  // Parts are named after the input plus a three-digit suffix starting at 001, and content is
  // null.
  auto split = route("file.binary.split", {{"input_file", p("data.zip")}, {"output_dir", p("parts")}});
  ASSERT_TRUE(split.ok()) << split.error();
  EXPECT_EQ(split->content, nullptr);
  ASSERT_EQ(split->output_paths,
            (std::vector<std::string>{p("parts/data.zip.001"), p("parts/data.zip.002"), p("parts/data.zip.003")}));
  // The two full parts hold 2,500,000 − 402,848 = 2,097,152 bytes, that is 1,048,576 bytes each,
  // the default chunk size.
  EXPECT_EQ(fs::file_size(p("parts/data.zip.003")), 402'848u);

  // Given the first part and no output_file, join writes next to the parts under the name with
  // ".001" removed.
  auto join = route("file.binary.join", {{"input_file", p("parts/data.zip.001")}});
  ASSERT_TRUE(join.ok()) << join.error();
  EXPECT_EQ(join->output_paths, std::vector<std::string>{p("parts/data.zip")});
  EXPECT_EQ(join->content, nullptr);
  EXPECT_EQ(qmtest::read_file(dir / "parts/data.zip"), data);
}

TEST_F(FileCommands, SplitChecksTheChunkSize) {
  dir.write("a.bin", "abc");
  // Negative, fractional, null and string values fail, and so does 2.0: a float is refused even
  // when it is whole.
  for (const Json& bad : {Json(-1), Json(1.5), Json(nullptr), Json("5"), Json(2.0)})
    EXPECT_EQ(error_of("file.binary.split", {{"input_file", p("a.bin")}, {"chunk_size", bad}, {"output_dir", p("o")}}),
              "chunk_size must be an integer")
        << bad.dump();
  // A chunk size of zero is accepted and writes no parts.
  auto zero = route("file.binary.split", {{"input_file", p("a.bin")}, {"chunk_size", 0}, {"output_dir", p("o")}});
  ASSERT_TRUE(zero.ok());
  EXPECT_TRUE(zero->output_paths.empty());
  EXPECT_EQ(error_of("file.binary.split", {{"input_file", p("a.bin")}}), "Missing parameter: output_dir");
  // A missing input reports "Not a file" rather than errno text.
  EXPECT_EQ(error_of("file.binary.split", {{"input_file", p("nope")}, {"output_dir", p("o")}}), "Not a file");
}

TEST_F(FileCommands, JoinTakesPartsUpToTheFirstGap) {
  dir.write("a.zip.001", "1");
  dir.write("a.zip.002", "2");
  dir.write("a.zip.003", "3");
  dir.write("a.zip.005", "5");
  // Joining stops at 003 because 004 is missing, so 005 is ignored. An empty output_file counts as
  // absent, giving the default a.zip.
  auto r = route("file.binary.join", {{"input_file", p("a.zip.001")}, {"output_file", ""}});
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(r->output_paths, std::vector<std::string>{p("a.zip")});
  EXPECT_EQ(qmtest::read_file(dir / "a.zip"), "123");
}

TEST_F(FileCommands, JoinStripsOneTrailingPartNumber) {
  dir.write("x.001.001", "a");
  dir.write("x.001.002", "b");
  auto r = route("file.binary.join", {{"input_file", p("x.001.001")}});
  ASSERT_TRUE(r.ok()) << r.error();
  // Only the last ".001" is removed, so the output is x.001, not x.
  EXPECT_EQ(r->output_paths, std::vector<std::string>{p("x.001")});
  EXPECT_EQ(qmtest::read_file(dir / "x.001"), "ab");
}

TEST_F(FileCommands, JoinRefusals) {
  dir.write("a.zip", "original");
  dir.write("b.zip.001", "1");
  EXPECT_EQ(error_of("file.binary.join", {{"input_file", p("a.zip")}}), "Not found .001 file");
  // No part at all: the file that was split stays as it is.
  EXPECT_EQ(error_of("file.binary.join", {{"input_file", p("a.zip.001")}}), "Not found .001 file");
  EXPECT_EQ(qmtest::read_file(dir / "a.zip"), "original");
  // A non-string or null output_file is refused, while an empty string means the default name.
  EXPECT_EQ(error_of("file.binary.join", {{"input_file", p("b.zip.001")}, {"output_file", 5}}),
            "Invalid parameter `output_file`");
  EXPECT_EQ(error_of("file.binary.join", {{"input_file", p("b.zip.001")}, {"output_file", nullptr}}),
            "Invalid parameter `output_file`");
  // An output_file equal to a part is refused, and that part keeps its content.
  EXPECT_EQ(error_of("file.binary.join", {{"input_file", p("b.zip.001")}, {"output_file", p("b.zip.001")}}),
            "The output file is one of the parts: " + p("b.zip.001"));
  EXPECT_EQ(qmtest::read_file(dir / "b.zip.001"), "1");
}

// --- counting, names ---

TEST_F(FileCommands, CountFilesFiltersItemsAndChecksTheList) {
  dir.write("d/a.txt", "1");
  // The empty string and the number 3 in the list are passed over. The result has two top-level
  // keys, one of them "total".
  Json counts = content_of("file.count_files", {{"input_paths", {p("d"), "", 3}}});
  EXPECT_EQ(counts.size(), 2u);
  EXPECT_EQ(counts["total"]["file_quantity"], 1);
  EXPECT_EQ(error_of("file.count_files", Json::object()), "`input_paths` is required");
  EXPECT_EQ(error_of("file.count_files", {{"input_paths", "x"}}), "`input_paths` must be an array");
  // Unlike files.clear, a missing path here fails with errno text.
  EXPECT_EQ(error_of("file.count_files", {{"input_paths", {p("d"), p("missing")}}}), "No such file or directory (os error 2)");
}

TEST(FileNameCommands, NameAndExtension) {
  struct Case {
    const char* path;
    const char* name;  // nullptr: "Invalid file name"
    const char* ext;
  } cases[] = {
      {"/tmp/x.tar.gz", "x.tar.gz", "gz"}, {"/tmp/README", "README", ""}, {"a/b/", "b", ""},
      {"/a/.bashrc", ".bashrc", ""},       {"X.JPG", "X.JPG", "JPG"},     {"/", nullptr, ""},
      {".", nullptr, ""},                  {"a/..", nullptr, ""},
  };
  for (const auto& c : cases) {
    if (c.name) {
      EXPECT_EQ(content_of("file.get_name", {{"input_file", c.path}}), c.name) << c.path;
    }
    else EXPECT_EQ(error_of("file.get_name", {{"input_file", c.path}}), "Invalid file name") << c.path;
    // The extension is whatever follows the last dot in the name, in its own case: "gz" from
    // x.tar.gz, "JPG" from X.JPG. A leading dot as in .bashrc gives none.
    EXPECT_EQ(content_of("file.get_extension", {{"input_path", c.path}}), c.ext) << c.path;
  }
}

// --- read and write ---

TEST_F(FileCommands, ReadInThreeFormats) {
  dir.write("abc.txt", "abc");
  EXPECT_EQ(content_of("file.read", {{"input_file", p("abc.txt")}}), "abc");
  // "bytes" gives one number per byte, here 97, 98 and 99. The default format is text.
  EXPECT_EQ(content_of("file.read", {{"input_file", p("abc.txt")}, {"format", "bytes"}}), Json::parse("[97,98,99]"));
  EXPECT_EQ(content_of("file.read", {{"input_file", p("abc.txt")}, {"format", "base64"}}), "YWJj");
  dir.write("bad.txt", "\xff\xfe");
  // Text mode rejects invalid UTF-8, while base64 encodes the same raw bytes.
  EXPECT_EQ(error_of("file.read", {{"input_file", p("bad.txt")}}), "stream did not contain valid UTF-8");
  EXPECT_EQ(content_of("file.read", {{"input_file", p("bad.txt")}, {"format", "base64"}}), "//4=");
}

TEST_F(FileCommands, ReadRefusals) {
  fs::create_directories(dir / "folder");
  dir.write("a.txt", "a");
  // The input is checked before the format, so a folder reports "File not found" even with an
  // invalid format.
  EXPECT_EQ(error_of("file.read", {{"input_file", p("folder")}, {"format", 5}}), "File not found: '" + p("folder") + "'");
  EXPECT_EQ(error_of("file.read", {{"input_file", p("a.txt")}, {"format", 5}}), "format must be a string");
  EXPECT_EQ(error_of("file.read", {{"input_file", p("a.txt")}, {"format", nullptr}}), "format must be a string");
  // Format names are case-sensitive.
  EXPECT_EQ(error_of("file.read", {{"input_file", p("a.txt")}, {"format", "Text"}}),
            "Invalid format: 'Text'. Must be 'text', 'base64' or 'bytes'");
}

TEST_F(FileCommands, WriteInThreeFormats) {
  struct Case {
    const char* format;
    Json content;
    std::string bytes;
  } cases[] = {
      {"text", "héllo", "héllo"},
      {"base64", "YWJj", "abc"},
      {"bytes", Json::parse(R"([256, -1, 65, "a", 300, 1.5, null])"), std::string("\0\0A\0\x2c\0\0", 7)},
  };
  for (const auto& c : cases) {
    auto r = route("file.write", {{"output_file", p("out/f.bin")}, {"format", c.format}, {"content", c.content}});
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ(r->content, true);
    EXPECT_EQ(r->output_paths, std::vector<std::string>{p("out/f.bin")});
    EXPECT_EQ(qmtest::read_file(dir / "out/f.bin"), c.bytes) << c.format;
  }
  // Text is the default format, and writing replaces what was there.
  ASSERT_TRUE(route("file.write", {{"output_path", p("out/f.bin")}, {"content", "x"}}).ok());
  EXPECT_EQ(qmtest::read_file(dir / "out/f.bin"), "x");
}

TEST_F(FileCommands, WriteRefusals) {
  struct Case {
    Json params;
    std::string error;
  } cases[] = {
      {{{"format", "text"}, {"content", "x"}}, "Missing parameter: output_file"},
      {{{"output_file", p("a/x")}, {"format", 1}, {"content", "x"}}, "format must be a string"},
      {{{"output_file", p("b/x")}}, "content is required"},
      {{{"output_file", p("c/x")}, {"content", 5}}, "content must be a string"},
      {{{"output_file", p("d/x")}, {"format", "base64"}, {"content", Json::array()}}, "content must be a string"},
      {{{"output_file", p("e/x")}, {"format", "bytes"}, {"content", "abc"}}, "content must be an array"},
      {{{"output_file", p("f/x")}, {"format", "Text"}, {"content", "x"}}, "Invalid format: 'Text'. Must be 'text', 'base64' or 'bytes'"},
      {{{"output_file", p("g/x")}, {"format", "base64"}, {"content", "YR=="}}, "Invalid last symbol 82, offset 1."},
  };
  // Each case writes into its own folder, so the checks below can tell which cases got as far as
  // creating folders.
  for (const auto& c : cases) EXPECT_EQ(error_of("file.write", c.params), c.error) << c.params.dump();
  // Folders are made before the format is looked at; no file is written.
  EXPECT_TRUE(fs::is_directory(dir / "f"));
  EXPECT_FALSE(fs::exists(dir / "f/x"));
  // Folders "a" and "b" are never made, so the format's type and the presence of content are
  // checked before any folder is created.
  EXPECT_FALSE(fs::exists(dir / "a"));
  EXPECT_FALSE(fs::exists(dir / "b"));
}

// The base64 error format is the byte value of the offending character plus its index: the newline
// 10 at offset 4, the space 32 at offset 2.
TEST(StrictBase64, DecodesOnlyTheCanonicalForm) {
  struct Case {
    const char* text;
    const char* decoded;  // nullptr when it fails
    const char* error;
  } cases[] = {
      {"", "", nullptr},
      {"YWJj", "abc", nullptr},
      {"YWI=", "ab", nullptr},
      {"YQ==", "a", nullptr},
      {"YWJjZGVm", "abcdef", nullptr},
      {"YQ", nullptr, "Invalid padding"},
      {"YQ=", nullptr, "Invalid padding"},
      {"Y", nullptr, "Invalid input length: 1"},
      {"YWJjZ", nullptr, "Invalid input length: 5"},
      {"YWJj\n", nullptr, "Invalid symbol 10, offset 4."},
      {"YW Jj", nullptr, "Invalid symbol 32, offset 2."},
      {"YR==", nullptr, "Invalid last symbol 82, offset 1."},
      {"YWJ=", nullptr, "Invalid last symbol 74, offset 2."},
      {"Y===", nullptr, "Invalid symbol 61, offset 1."},
      {"====", nullptr, "Invalid symbol 61, offset 0."},
      {"YQ==YQ==", nullptr, "Invalid symbol 61, offset 2."},
      {"YQ=a", nullptr, "Invalid symbol 61, offset 2."},
      {"YWJj=", nullptr, "Invalid symbol 61, offset 4."},
      {"YWJj-_", nullptr, "Invalid symbol 45, offset 4."},
  };
  // "YR==" would yield the same byte as "YQ==", but only the canonical encoding passes. Padding is
  // required, "=" may only end a group, and the URL alphabet "-_" is refused.
  for (const auto& c : cases) {
    auto r = thelib::base64::decode_strict(c.text);
    if (c.decoded) {
      ASSERT_TRUE(r.ok()) << c.text << ": " << r.error();
      EXPECT_EQ(*r, c.decoded) << c.text;
    } else {
      ASSERT_FALSE(r.ok()) << c.text;
      EXPECT_EQ(r.error(), c.error) << c.text;
    }
  }
  std::string all;
  for (int i = 0; i < 256; ++i) all.push_back(static_cast<char>(i));
  // All 256 byte values survive an encode and strict decode round trip.
  EXPECT_EQ(*thelib::base64::decode_strict(thelib::base64::encode(all)), all);
}

// The form URLs carry: white space skipped, padding optional but never out of place.
TEST(ForgivingBase64, SkipsWhiteSpaceAndTakesPaddingOnlyAtTheEnd) {
  const struct {
    const char* text;
    const char* decoded;  // nullptr: not Base64
  } forgiving[] = {
      {"YWJj", "abc"}, {"YQ", "a"}, {"YQ==", "a"}, {" Y W\nJ\tj ", "abc"}, {"YWI=", "ab"},
      {"Y", nullptr},  {"YQ=", nullptr}, {"YQ===", nullptr}, {"Y=Q=", nullptr}, {"YW-j", nullptr},
  };
  for (const auto& c : forgiving) {
    const auto r = thelib::base64::decode_forgiving(c.text);
    // Only success or failure is compared for every case, and the value only where both sides have
    // one. "YQ=" fails because padding, when present, must complete the group.
    EXPECT_EQ(r.has_value(), c.decoded != nullptr) << c.text;
    if (r && c.decoded) {
      EXPECT_EQ(*r, c.decoded) << c.text;
    }
  }
}

// --- digests ---

TEST_F(FileCommands, HashWithEveryType) {
  dir.write("empty", "");
  dir.write("abc", "abc");
  // With no hash_type the result is the 32-digit MD5 hex digest.
  EXPECT_EQ(content_of("file.hash", {{"input_file", p("empty")}}), "d41d8cd98f00b204e9800998ecf8427e");
  struct Case {
    const char* type;
    const char* hex;
  } cases[] = {
      {"md5", "900150983cd24fb0d6963f7d28e17f72"},
      {"sha1", "a9993e364706816aba3e25717850c26c9cd0d89d"},
      {"sha256", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {"sha512",
       "ddaf35a193617abacc417349ae20413112e6fa4e89a97ea20a9eeee64b55d39a2192992a274fc1a836ba3c23a3feebbd454d4423643ce80e2a9ac94fa54ca49f"},
  };
  for (const auto& c : cases) EXPECT_EQ(content_of("file.hash", {{"input_file", p("abc")}, {"hash_type", c.type}}), c.hex);
}

TEST_F(FileCommands, HashRefusals) {
  // The hash type is checked before the file is opened, so a missing file still reports the type
  // error. Type names are case-sensitive.
  EXPECT_EQ(error_of("file.hash", {{"input_file", p("missing")}, {"hash_type", "SHA256"}}), "Invalid hash type: 'SHA256'");
  EXPECT_EQ(error_of("file.hash", {{"input_file", p("missing")}, {"hash_type", 1}}), "hash_type must be a string");
  EXPECT_EQ(error_of("file.hash", {{"input_file", p("missing")}}), "No such file or directory (os error 2)");
  fs::create_directories(dir / "folder");
  // A folder fails with the system's EISDIR text.
  EXPECT_EQ(error_of("file.hash", {{"input_file", p("folder")}}), "Is a directory (os error 21)");
}

}  // namespace
