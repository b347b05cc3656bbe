// The path commands, called through the router as the front end calls them.
#include <cstdlib>
#include <fstream>
#include <set>

#include <gtest/gtest.h>

#include "commands/command_router.h"
#include "test_env.h"

namespace {
namespace fs = std::filesystem;
using Json = nlohmann::json;

// Runs the path and folder commands through commands::command_router::route with JSON parameters
// and checks the content or error text they return. content and error each record a test failure
// when the call ends the other way, then hand back an empty value so the test goes on. Each test
// gets a fresh qmtest::TempDir from the PathCommands fixture, and p turns names into absolute
// paths inside it. DeleteCommand also clears XDG_DATA_HOME/Trash before and after each test and
// makes sure the application's .temp folder exists.
Json content(const std::string& command, const Json& params) {
  auto result = commands::command_router::route(command, params);
  EXPECT_TRUE(result.ok()) << command << " " << params << ": " << (result.ok() ? "" : result.error());
  return result.ok() ? result->content : Json();
}

// Used where a call must fail; on success it returns an empty string, which no expected message
// equals, so every check of its result fails as well.
std::string error(const std::string& command, const Json& params) {
  auto result = commands::command_router::route(command, params);
  EXPECT_FALSE(result.ok()) << command << " " << params;
  return result.ok() ? "" : result.error();
}

// file_exts is compared as a set, so the order of the array does not matter.
std::set<std::string> as_set(const Json& array) { return array.get<std::set<std::string>>(); }

class PathCommands : public ::testing::Test {
 protected:
  // Absolute path inside the test's temporary folder, in the string form the commands return.
  std::string p(std::string_view rel) const { return (dir / rel).string(); }
  qmtest::TempDir dir;
};

TEST_F(PathCommands, ParseForTaskDescribesEachPathAndTheSelection) {
  dir.write("b/x.PNG", "");
  dir.write("a/y.txt", "");
  // b/x.PNG is given twice and before a/y.txt; the answer has two entries with a/y.txt first.
  Json answer = content("path.parse_for_task", {{"input_paths", {p("b/x.PNG"), p("a/y.txt"), p("b/x.PNG")}}});
  ASSERT_EQ(answer["paths"].size(), 2u);
  EXPECT_EQ(answer["paths"][0]["full"], p("a/y.txt"));
  EXPECT_EQ(answer["paths"][1], Json({{"full", p("b/x.PNG")},
                                      {"rel_full", p("b/x.PNG")},
                                      {"dir", p("b")},
                                      {"stem", "x"},
                                      {"ext", "PNG"},
                                      {"is_dir", false},
                                      {"is_file", true},
                                      {"is_exists", true}}));
  // The extension keeps its case in the path entry but is lowercased here, next to the markers
  // /paths and /files expected for two selected files.
  EXPECT_EQ(as_set(answer["file_exts"]), (std::set<std::string>{"png", "txt", "/paths", "/files"}));
  EXPECT_EQ(answer["file_functions"], Json::parse(R"({"items":{},"names":[]})"));
  EXPECT_EQ(answer["is_multiple_files"], true);
  EXPECT_EQ(answer["is_multiple_dirs"], false);
}

TEST_F(PathCommands, ParseForTaskCountsInsideSelectedFolders) {
  dir.write("one/a.md", "");
  fs::create_directories(dir / "two/s1");
  fs::create_directories(dir / "two/s2");
  // One folder holding one file: its md is counted from inside the folder, and one file is not
  // multiple.
  Json one = content("path.parse_for_task", {{"input_paths", {p("one")}}});
  EXPECT_EQ(one["paths"][0]["ext"], "");
  EXPECT_EQ(one["paths"][0]["is_dir"], true);
  EXPECT_EQ(as_set(one["file_exts"]), (std::set<std::string>{"md", "/file", "/dir"}));
  EXPECT_EQ(one["is_multiple_files"], false);
  EXPECT_EQ(one["is_multiple_dirs"], false);
  // two holds two subfolders, which makes is_multiple_dirs true although one path was given.
  EXPECT_EQ(content("path.parse_for_task", {{"input_paths", {p("two")}}})["is_multiple_dirs"], true);

  // A non-string entry is not rejected; it becomes an entry with an empty full path that does not
  // exist.
  Json odd = content("path.parse_for_task", {{"input_paths", {7}}});
  EXPECT_EQ(odd["paths"][0]["full"], "");
  EXPECT_EQ(odd["paths"][0]["is_exists"], false);
  EXPECT_EQ(error("path.parse_for_task", Json::object()), "Missing input_paths");
  // A string in place of the array is reported the same way as no key at all.
  EXPECT_EQ(error("path.parse_for_task", {{"input_paths", "x"}}), "Missing input_paths");
}

TEST_F(PathCommands, SplitAndReadLowerTheExtension) {
  dir.write("a/B.JPG", "");
  // path.split takes the key path, yet its error names file_path; both commands lower the
  // extension and keep the stem's case.
  EXPECT_EQ(content("path.split", {{"path", "/a/B.JPG"}}), Json({{"dir", "/a"}, {"stem", "B"}, {"ext", "jpg"}}));
  EXPECT_EQ(content("path.read", {{"file_path", p("a/B.JPG")}}),
            Json({{"is_exists", true},
                  {"is_file", true},
                  {"is_dir", false},
                  {"parent_dir", p("a")},
                  {"file_name", "B.JPG"},
                  {"file_stem", "B"},
                  {"file_ext", "jpg"}}));
  EXPECT_EQ(error("path.split", Json::object()), "Missing parameter: file_path");
}

TEST_F(PathCommands, ReadListsAFolderOnlyWhenAskedWithTrue) {
  dir.write("f/a.txt", "");
  Json listed = content("path.read", {{"path", p("f")}, {"list_sub_names", true}, {"list_sub_paths", true}});
  EXPECT_EQ(listed["sub_names"], Json({"a.txt"}));
  EXPECT_EQ(listed["sub_paths"], Json({p("f/a.txt")}));
  // Only the boolean true lists: the string "true" is ignored, not rejected, and a file gets no
  // listing.
  EXPECT_FALSE(content("path.read", {{"path", p("f")}, {"list_sub_paths", "true"}}).contains("sub_paths"));
  EXPECT_FALSE(content("path.read", {{"path", p("f/a.txt")}, {"list_sub_names", true}}).contains("sub_names"));
  // A path that does not exist is still split, with the extension lowered, and is no error.
  Json missing = content("path.read", {{"path", p("none/x.Y")}});
  EXPECT_EQ(missing["is_exists"], false);
  EXPECT_EQ(missing["file_ext"], "y");
}

TEST_F(PathCommands, ExistsFollowsLinks) {
  dir.write("here", "");
  fs::create_symlink(dir / "gone", dir / "dangling");
  // Both input_path and path are accepted; a link whose target is gone counts as absent.
  EXPECT_EQ(content("path.exists", {{"input_path", p("here")}}), true);
  EXPECT_EQ(content("path.exists", {{"path", p("dangling")}}), false);
  // An empty path is an error, not false.
  EXPECT_EQ(error("path.exists", {{"input_path", ""}}), "Missing value for parameter: input_path");
}

TEST_F(PathCommands, HomeFormsConvertEachPath) {
  const std::string home = std::getenv("HOME");
  // Only paths under HOME are shortened; /x is returned as given.
  EXPECT_EQ(content("path.relative.with_home_dir", {{"input_paths", {home + "/a", "/x"}}}), Json({"~/a", "/x"}));
  // Only a "~/" prefix is expanded: a bare "~" comes back unchanged.
  EXPECT_EQ(content("path.absolute.with_home_dir", {{"input_paths", {"~/a", "~"}}}), Json({home + "/a", "~"}));
  // Both commands validate the list the same way, so one table serves both; a non-string element
  // is named with its JSON type and value.
  struct Case {
    Json params;
    const char* error;
  } cases[] = {
      {Json::object(), "input_paths is required"},
      {{{"input_paths", nullptr}}, "input_paths must be an array"},
      {{{"input_paths", {"a", 5}}}, "path must be a string: Number(5)"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(error("path.relative.with_home_dir", c.params), c.error);
    EXPECT_EQ(error("path.absolute.with_home_dir", c.params), c.error);
  }
}

TEST_F(PathCommands, MakeUnusedPathTakesANewExtensionWhenOneIsGiven) {
  dir.write("a.txt", "");
  dir.write("a.png", "");
  // a.png is taken, so the suffix -1 is added before the new extension.
  EXPECT_EQ(content("path.make_unused_path", {{"input_file", p("a.txt")}, {"ext", "png"}}), p("a-1.png"));
  // An empty ext keeps .txt, and format is not taken in its place; input_path is accepted for
  // input_file.
  EXPECT_EQ(content("path.make_unused_path", {{"input_path", p("a.txt")}, {"ext", ""}, {"format", "jpg"}}), p("a-1.txt"));
  // to_format also gives the extension, and b.webp is free, so no suffix is added.
  EXPECT_EQ(content("path.make_unused_path", {{"input_file", p("b.txt")}, {"to_format", "webp"}}), p("b.webp"));
  EXPECT_EQ(error("path.make_unused_path", {{"ext", "png"}}), "Missing parameter: input_file");
}

TEST_F(PathCommands, JoinAppendsPartsWithoutNormalising) {
  // Empty parts and non-string parts are skipped, an absolute part restarts the path, and . and ..
  // are kept as written.
  struct Case {
    Json parts;
    const char* joined;
  } cases[] = {
      {{"/a", "b", "", "c.txt"}, "/a/b/c.txt"},
      {{"/a", "/b"}, "/b"},
      {{1, "x"}, "x"},
      {{"a/../b", "./c"}, "a/../b/./c"},
  };
  for (const auto& c : cases) EXPECT_EQ(content("path.join", {{"parts", c.parts}}), c.joined) << c.parts;
  // The parts checks fail in this order: missing, not an array, empty.
  EXPECT_EQ(error("path.join", Json::object()), "`parts` is required");
  EXPECT_EQ(error("path.join", {{"parts", "a"}}), "`parts` must be an array");
  EXPECT_EQ(error("path.join", {{"parts", Json::array()}}), "`parts` must not be empty");
}

TEST_F(PathCommands, DirListChecksItsParametersInOrder) {
  dir.write("l/a.png", "");
  dir.write("l/b.txt", "");
  // The regular expression filters the entries, here to a.png only; dir is accepted for input_dir.
  EXPECT_EQ(content("dir.list", {{"dir", p("l")}, {"pattern", "png$"}, {"is_full_path", true}}), Json({p("l/a.png")}));
  // A folder that does not exist lists as empty rather than failing.
  EXPECT_EQ(content("dir.list", {{"input_dir", p("missing")}}), Json::array());
  // Each option is type-checked, null included; with no folder given, the missing folder is
  // reported before the bad pattern.
  struct Case {
    Json params;
    const char* error;
  } cases[] = {
      {{{"dir", p("l")}, {"pattern", nullptr}}, "regex `pattern` must be a string"},
      {{{"dir", p("l")}, {"is_full_path", "true"}}, "is_full_path must be a boolean"},
      {{{"dir", p("l")}, {"ignore_file", 1}}, "ignore_file must be a boolean"},
      {{{"dir", p("l")}, {"ignore_dir", nullptr}}, "ignore_dir must be a boolean"},
      {{{"pattern", 1}}, "Missing parameter: input_dir"},
  };
  for (const auto& c : cases) EXPECT_EQ(error("dir.list", c.params), c.error) << c.params;
  // A pattern that does not compile fails with some message.
  EXPECT_FALSE(error("dir.list", {{"dir", p("l")}, {"pattern", "("}}).empty());
}

TEST_F(PathCommands, NewTempFilePathDefaultsToTheTempFolder) {
  const fs::path temp = qmtest::app_data_dir() / ".temp";
  // The folder is removed first so the command has to create it.
  fs::remove_all(temp);
  const std::string path = content("path.new_temp_file_path", Json::object());
  EXPECT_EQ(fs::path(path).parent_path(), temp);
  EXPECT_TRUE(path.ends_with(".tmp"));
  EXPECT_TRUE(fs::is_directory(temp));
  // An empty dir falls back to the temporary folder.
  EXPECT_EQ(fs::path(std::string(content("path.new_temp_file_path", {{"dir", ""}, {"extension", "png"}}))).parent_path(),
            temp);
  const std::string elsewhere = content("path.new_temp_file_path", {{"parent_dir", p("t")}, {"ext", ""}});
  EXPECT_EQ(fs::path(elsewhere).parent_path(), dir / "t");
  // An empty ext leaves the name ending in a bare dot.
  EXPECT_TRUE(elsewhere.ends_with("."));
  // ext is checked before extension, so a bad ext fails even beside a valid extension.
  struct Case {
    Json params;
    const char* error;
  } cases[] = {
      {{{"ext", 5}, {"extension", "png"}}, "ext must be a string"},
      {{{"extension", nullptr}}, "extension must be a string"},
      {{{"parent_dir", 1}}, "parent_dir must be a string"},
      {{{"dir", false}}, "dir must be a string"},
  };
  for (const auto& c : cases) EXPECT_EQ(error("path.new_temp_file_path", c.params), c.error) << c.params;
}

// Deleting: the application's own files go at once, all others to the freedesktop.org Trash.
class DeleteCommand : public PathCommands {
 protected:
  // The Trash starts empty so trashed sees only what this test moved there.
  void SetUp() override {
    fs::remove_all(trash);
    fs::create_directories(temp);
  }
  void TearDown() override { fs::remove_all(trash); }
  // True when the entry is in files, a dangling link included, and its .trashinfo records exactly
  // the original path on a Path= line.
  bool trashed(const std::string& name, const std::string& original) const {
    const std::string info = qmtest::read_file(trash / "info" / (name + ".trashinfo"));
    return fs::exists(fs::symlink_status(trash / "files" / name)) &&
           info.find("Path=" + original + "\n") != std::string::npos;
  }
  const fs::path trash = fs::path(std::getenv("XDG_DATA_HOME")) / "Trash";
  const fs::path temp = qmtest::app_data_dir() / ".temp";
};

TEST_F(DeleteCommand, RemovesOwnFilesAndTrashesTheRest) {
  std::ofstream(temp / "own.tmp") << "x";
  dir.write("keep-me.txt", "precious");
  // The empty string and the number are not counted, so four entries give 2.
  Json answer = content("path.delete", {{"input_paths", {(temp / "own.tmp").string(), p("keep-me.txt"), "", 7}}});
  EXPECT_EQ(answer, 2);
  EXPECT_FALSE(fs::exists(temp / "own.tmp"));
  EXPECT_FALSE(fs::exists(dir / "keep-me.txt"));
  EXPECT_TRUE(trashed("keep-me.txt", p("keep-me.txt")));
  // The trashed file keeps its contents.
  EXPECT_EQ(qmtest::read_file(trash / "files/keep-me.txt"), "precious");
}

TEST_F(DeleteCommand, TrashesPathsThatOnlySeemToBeInside) {
  dir.write("outside/a.txt", "a");
  dir.write("outside/b.txt", "b");
  fs::create_directory_symlink(dir / "outside", temp / "link");
  // The text starts with .temp but climbs to the data folder's parent and back down by a relative
  // path, so it names dir/outside/a.txt; like b.txt through the link, it must go to the Trash.
  const std::string dotted = (temp / ".." / ".." / fs::relative(dir / "outside/a.txt", qmtest::app_data_dir().parent_path())).string();
  ASSERT_TRUE(fs::exists(dotted));
  EXPECT_EQ(content("path.delete", {{"paths", {dotted, (temp / "link/b.txt").string()}}}), 2);
  EXPECT_TRUE(fs::exists(trash / "files/a.txt"));
  EXPECT_TRUE(fs::exists(trash / "files/b.txt"));
  // A link inside goes by itself; what it points to stays.
  EXPECT_EQ(content("path.delete", {{"paths", {(temp / "link").string()}}}), 1);
  EXPECT_FALSE(fs::exists(fs::symlink_status(temp / "link")));
  EXPECT_TRUE(fs::is_directory(dir / "outside"));
}

TEST_F(DeleteCommand, DotDotAfterALinkNeverRemovesTheDataFolder) {
  // "<data>/.temp/L/.." is the folder that holds L's target, not ".temp"; and the data folder
  // itself reached through "<data>/.temp/.." goes to the Trash, not away for good.
  dir.write("outside/target/x.txt", "x");
  fs::create_directory_symlink(dir / "outside/target", temp / "L");
  // L/.. resolves through the link to dir/outside, so that whole folder is trashed while .temp
  // stays.
  EXPECT_EQ(content("path.delete", {{"paths", {(temp / "L/..").string()}}}), 1);
  EXPECT_TRUE(fs::is_directory(temp));
  EXPECT_FALSE(fs::exists(dir / "outside"));
  EXPECT_TRUE(fs::exists(trash / "files/outside/target/x.txt"));

  std::ofstream(temp / "own.tmp") << "x";
  // With the trailing slash this names the data folder itself; it goes to the Trash under its own
  // name.
  EXPECT_EQ(content("path.delete", {{"paths", {(temp / "..").string() + "/"}}}), 1);
  EXPECT_FALSE(fs::exists(qmtest::app_data_dir()));
  ASSERT_TRUE(fs::exists(trash / "files" / qmtest::app_data_dir().filename() / ".temp/own.tmp"));
  // Moving it back restores the data folder for the tests that follow.
  fs::rename(trash / "files" / qmtest::app_data_dir().filename(), qmtest::app_data_dir());
  EXPECT_TRUE(fs::exists(temp / "own.tmp"));
}

TEST_F(DeleteCommand, ChecksItsListAndStopsAtTheFirstTrashFailure) {
  // input_paths is checked first, so a null value fails even beside a valid paths.
  struct Case {
    Json params;
    const char* error;
  } cases[] = {
      {{{"input_paths", nullptr}, {"paths", {"x"}}}, "input_paths must be an array"},
      {{{"paths", "x"}}, "paths must be an array"},
      {Json::object(), "parameter `input_paths` or `paths` is required"},
  };
  for (const auto& c : cases) EXPECT_EQ(error("path.delete", c.params), c.error);
  // Missing paths inside count as handled; outside, the Trash refuses them.
  EXPECT_EQ(content("path.delete", {{"paths", {(temp / "never-was").string()}}}), 1);
  EXPECT_FALSE(error("path.delete", {{"paths", {p("never-was")}}}).empty());
}

TEST_F(PathCommands, LocateSkipsPathsThatDoNotExist) {
  // No usable path gives null content rather than an error.
  EXPECT_EQ(content("path.locate", {{"input_paths", {p("missing"), "", 3}}}), nullptr);
  EXPECT_EQ(error("path.locate", Json::object()), "Missing input_paths");
}

}  // namespace
