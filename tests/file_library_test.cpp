// Path texts, folder walks and version comparison of the file library.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <set>

#include <gtest/gtest.h>

#include "test_env.h"
#include "thelib/files/file_find.h"
#include "thelib/files/file_path.h"
#include "thelib/text/strings.h"
#include "thelib/text/version.h"

namespace {
namespace fs = std::filesystem;
using namespace thelib;
using Set = std::set<std::string>;

TEST(SplitFilePath, GivesParentStemAndExtension) {
  struct Case {
    const char* path;
    const char* parent;
    const char* file_name;
    const char* stem;
    const char* ext;
  } cases[] = {
      {"/a/b/c.tar.gz", "/a/b", "c.tar.gz", "c.tar", "gz"},
      {"/a/b/", "/a", "b", "b", ""},
      {"/a/.bashrc", "/a", ".bashrc", ".bashrc", ""},
      {"/a/name.", "/a", "name.", "name", ""},
      {"x.TXT", "", "x.TXT", "x", "TXT"},
      {"./x.txt", ".", "x.txt", "x", "txt"},
      {"/a/..", "/a", "", "", ""},
      {"/", "", "", "", ""},
      {"", "", "", "", ""},
      {"/a", "/", "a", "a", ""},
      {"a//b/./c.d", "a//b", "c.d", "c", "d"},
      {"a/./", "", "a", "a", ""},
      {".", "", "", "", ""},
  };
  // The cases fix the rules: trailing separators are dropped, the extension is what follows the
  // last dot, a leading dot starts none, "." and ".." leave name, stem and extension empty, and
  // the parent keeps doubled separators as written.
  for (const auto& c : cases) {
    auto parts = file_path::split_file_path(c.path);
    EXPECT_EQ(parts.parent, c.parent) << c.path;
    EXPECT_EQ(parts.file_name, c.file_name) << c.path;
    EXPECT_EQ(parts.stem, c.stem) << c.path;
    EXPECT_EQ(parts.ext, c.ext) << c.path;
  }
  // A stem that is not valid UTF-8 comes back empty.
  EXPECT_EQ(file_path::split_file_path("/a/\xff.png").stem, "");
}

TEST(JoinPath, AddsOneSeparatorAndLetsAbsoluteNamesReplace) {
  struct Case {
    const char *folder, *name, *joined;
  } cases[] = {{"/a", "b", "/a/b"}, {"/a/", "b", "/a/b"}, {"", "b", "b"}, {"/a", "/b", "/b"}, {"/a", "", "/a/"}};
  // Exactly one separator joins folder and name, an absolute name replaces the folder, and an
  // empty name leaves a trailing separator.
  for (const auto& c : cases) EXPECT_EQ(file_path::join_path(c.folder, c.name), c.joined) << c.folder << c.name;
}

TEST(HomeForms, ReplaceOnlyTheLeadingHomeFolder) {
  // HOME is overridden for this test's scope, so the cases do not depend on the machine.
  qmtest::EnvOverride home("HOME", "/Users/ann");
  struct Case {
    const char *absolute, *relative;
  } cases[] = {{"/Users/ann/a.txt", "~/a.txt"},
               {"/Users/ann", "~"},
               {"/Users/ann/x/Users/ann", "~/x/Users/ann"},
               {"/Users/anna/x", "/Users/anna/x"},
               {"/tmp/x", "/tmp/x"}};
  // Only a leading home folder ending at a separator or at the end is replaced: "/Users/anna"
  // stays, and a later "/Users/ann" inside the path stays too.
  for (const auto& c : cases) EXPECT_EQ(file_path::get_relative_path_with_home_dir(c.absolute), c.relative);
  struct Back {
    const char *relative, *absolute;
  } back[] = {{"~/a/~/b", "/Users/ann/a/~/b"}, {"~", "~"}, {"~ann/x", "~ann/x"}, {"", ""}, {"/x/~/y", "/x/~/y"}};
  // Back the other way, only a leading "~/" expands; "~" alone, "~ann" and a "~" later in the path
  // stay as written.
  for (const auto& c : back) EXPECT_EQ(file_path::get_absolute_path_with_home_dir(c.relative), c.absolute);
  // Paths under home survive the round trip unchanged.
  for (const char* p : {"/Users/ann/a.txt", "/Users/ann/d/e/f"})
    EXPECT_EQ(file_path::get_absolute_path_with_home_dir(file_path::get_relative_path_with_home_dir(p)), p);
}

TEST(MakeParentDirs, CreatesMissingFoldersAndRefusesPathsWithoutParent) {
  qmtest::TempDir dir;
  // Only the folders above the last name are made; the file itself is not created.
  EXPECT_TRUE(file_path::make_parent_dirs(dir / "x/y/z.txt").ok());
  EXPECT_TRUE(fs::is_directory(dir / "x/y"));
  EXPECT_FALSE(fs::exists(dir / "x/y/z.txt"));
  // A bare name has no folder to make and succeeds.
  EXPECT_TRUE(file_path::make_parent_dirs(std::string("a.txt")).ok());
  // "/" and the empty path have no parent and fail with this text.
  EXPECT_EQ(file_path::make_parent_dirs("/").error(), "Failed to get parent dir");
  EXPECT_EQ(file_path::make_parent_dirs("").error(), "Failed to get parent dir");
  qmtest::TempDir blocked;
  blocked.write("file", "x");
  // A regular file where a folder is needed gives the ENOTDIR text.
  EXPECT_EQ(file_path::make_parent_dirs(blocked / "file/sub/a.txt").error(), "Not a directory (os error 20)");
}

TEST(NewTempFilePath, CreatesTheFolderButNotTheFile) {
  qmtest::TempDir dir;
  const std::string folder = (dir / "x/y").string();
  auto path = file_path::new_temp_file_path(folder, "png");
  ASSERT_TRUE(path.ok()) << path.error();
  EXPECT_TRUE(fs::is_directory(folder));
  // The new name is everything after the folder and its separator.
  const std::string name = path->substr(folder.size() + 1);
  EXPECT_EQ(path->substr(0, folder.size() + 1), folder + "/");
  // 36 characters of UUID text, then "." and the extension: 36 + 4 = 40 for "png".
  ASSERT_EQ(name.size(), 36u + 4u);
  EXPECT_EQ(name.substr(36), ".png");
  EXPECT_EQ(name[14], '4');  // version 4
  EXPECT_FALSE(fs::exists(*path));
  auto empty_ext = file_path::new_temp_file_path(folder, "");
  // An empty extension still ends in the dot, and two calls give different names.
  EXPECT_EQ(empty_ext->back(), '.');
  EXPECT_NE(*empty_ext, *file_path::new_temp_file_path(folder, ""));
}

TEST(GetUniqueFilepath, AnswersTheFirstFreeName) {
  qmtest::TempDir dir;
  dir.write("a.txt", "");
  dir.write("a-1.txt", "");
  const std::string d = dir.path().string();
  // a.txt and a-1.txt exist, so the first free name puts "-2" before the extension.
  EXPECT_EQ(*file_path::get_unique_filepath(d + "/a.txt"), d + "/a-2.txt");
  // A new extension or a new stem is tried first without a counter, and here it is free.
  EXPECT_EQ(*file_path::get_unique_filepath(d + "/a.txt", std::nullopt, "png"), d + "/a.png");
  EXPECT_EQ(*file_path::get_unique_filepath(d + "/a.txt", "b", std::nullopt), d + "/b.txt");
  // A name without extension gets an empty one, so the answer ends in ".".
  EXPECT_EQ(*file_path::get_unique_filepath(d + "/README"), d + "/README.");
  dir.write("README.", "");
  // Once "README." exists, the counter goes before the dot: "README-1.".
  EXPECT_EQ(*file_path::get_unique_filepath(d + "/README"), d + "/README-1.");
  // A link whose target is missing does not take the name.
  fs::create_symlink(dir / "nowhere", dir / "c.txt");
  EXPECT_EQ(*file_path::get_unique_filepath(d + "/c.txt"), d + "/c.txt");
}

TEST(CompareSemver, ComparesNumbersWithEveryOperator) {
  struct Case {
    const char *a, *op, *b;
    bool expected;
  } cases[] = {
      {"1.2.3", "<", "1.10.0", true},  {"1.2", "=", "1.2.0", true},      {"v2.0.0-rc1", ">=", "2.0", true},
      {"1.2.3", "!=", "1.2.4", true},  {"1.2.3", "ne", "1.2.3", false},  {"1.2.3.4", "eq", "1.2.3", true},
      {"0.7.3", "<=", "0.7", false},   {"0.7.3", ">=", "0.7.3", true},   {"1.0.0", "lt", "1.0.1", true},
      {"1.0.0", "le", "1.0.0", true},  {"2.0.0", "gt", "1.99.99", true}, {"1.0.0", "ge", "1.0.1", false},
      {"3.0", ">", "3.0.0", false},    {"x 10.0 y", "<", "9.0", false},
  };
  // Components compare as numbers (2 < 10); missing ones count as zero, so 1.2 equals 1.2.0 and
  // 3.0 is not above 3.0.0; text around the numbers such as "v" or "-rc1" is left out, and the
  // version is found inside "x 10.0 y"; a fourth component makes no difference here.
  for (const auto& c : cases) {
    auto r = version::compare_semver(c.a, c.op, c.b);
    ASSERT_TRUE(r.ok()) << c.a << c.op << c.b << ": " << r.error();
    EXPECT_EQ(*r, c.expected) << c.a << " " << c.op << " " << c.b;
  }
}

TEST(CompareSemver, ReportsBadVersionsBeforeBadOperators) {
  struct Case {
    const char *a, *op, *b, *error;
  } cases[] = {
      {"1.0.0", "==", "1.0.0", "Invalid operator"},
      {"1.0.0", "GT", "1.0.0", "Invalid operator"},
      {"1", "<", "1.0", "Invalid version format"},
      {"abc", "<", "1.0", "Invalid version format"},
      {"1.0", "bogus", "x", "Invalid version format"},
      {"4294967296.0", "<", "1.0", "number too large to fit in target type"},
      {"4294967295.0", "<", "1.0", nullptr},
      // Arabic-Indic digits match the pattern but not the number parser.
      {"\xd9\xa1.2", "<", "1.0", "invalid digit found in string"},
  };
  // A null error marks a case that must succeed: 4294967295, the largest 32-bit unsigned value,
  // parses, one more fails with the parser's overflow text. Versions are checked before the
  // operator, so "bogus" with a bad "x" reports the version; "1" alone is no valid version, and
  // "==" or upper-case "GT" are no operators.
  for (const auto& c : cases) {
    auto r = version::compare_semver(c.a, c.op, c.b);
    if (!c.error) {
      EXPECT_TRUE(r.ok()) << c.a;
      continue;
    }
    ASSERT_FALSE(r.ok()) << c.a << c.op << c.b;
    EXPECT_EQ(r.error(), c.error) << c.a << c.op << c.b;
  }
}

TEST(ToLowerUnicode, LowersBeyondAscii) {
  EXPECT_EQ(to_lower_unicode("PNG"), "png");
  EXPECT_EQ(to_lower_unicode("\xc3\x84\xce\xa3\xd0\x96"), "\xc3\xa4\xcf\x83\xd0\xb6");  // ÄΣЖ
  // One character can lower to a longer sequence: two bytes become three here.
  EXPECT_EQ(to_lower_unicode("\xc4\xb0"), "i\xcc\x87");
  // Bytes that are not valid UTF-8 pass through unchanged while the letters around them are
  // lowered.
  EXPECT_EQ(to_lower_unicode("A\xffZ"), "a\xffz");
}

class FolderWalk : public ::testing::Test {
 protected:
  // Turns a path relative to the fixture folder into its full text.
  std::string p(std::string_view rel) const { return (dir / rel).string(); }
  // Files and folders counted under one selected path.
  std::pair<std::uint64_t, std::uint64_t> counts(std::string_view rel) const {
    std::uint64_t files = 0, dirs = 0;
    // The dirs count includes the selected folder itself, as the cases below show.
    file_find::count_files_and_dirs({p(rel)}, files, dirs);
    return {files, dirs};
  }
  qmtest::TempDir dir;
};

TEST_F(FolderWalk, CollectsExtensionsAndKindMarkers) {
  dir.write("d/A.PNG", "");
  dir.write("d/b.png", "");
  dir.write("one/a.txt", "");
  fs::create_directories(dir / "one/empty");
  fs::create_directories(dir / "empty");
  dir.write("odd/ok.txt", "");
  dir.write("odd/bad-\xff.bin", "");  // skipped by the walk, still counted
  struct Case {
    Set paths, expected;
  } cases[] = {
      {{p("d/A.PNG"), p("d/b.png")}, {"png", "/paths", "/files"}},
      {{p("one")}, {"txt", "/file", "/dirs"}},
      {{p("empty")}, {"/dir"}},
      {{p("missing")}, {}},
      {{p("d"), p("one/a.txt")}, {"png", "txt", "/paths", "/files", "/dir"}},
      {{p("odd")}, {"txt", "/files", "/dir"}},
  };
  // Next to extensions the set holds markers: "/paths" when more than one path is selected,
  // "/file" or "/files" by the file count, "/dir" or "/dirs" by the folder count with selected
  // folders included; a missing path gives nothing. Worked: "one" holds a.txt and an empty folder,
  // so one file and two folders give "/file" and "/dirs".
  for (const auto& c : cases) EXPECT_EQ(file_find::get_all_extensions(c.paths, 500), c.expected);
}

TEST_F(FolderWalk, StopsAtOneHundredExtensions) {
  // 150 distinct extensions spread over 7 folders, more than the walk keeps.
  for (int i = 0; i < 150; ++i) dir.write("tree/" + std::to_string(i % 7) + "/f." + "e" + std::to_string(i), "");
  auto exts = file_find::get_all_extensions({p("tree")}, 500);
  EXPECT_EQ(exts.erase("/files") + exts.erase("/dirs"), 2u);
  // After the two markers are taken out, exactly kMaxExtensions extensions remain.
  EXPECT_EQ(exts.size(), file_find::kMaxExtensions);
}

// With a limit of 2 files, a's three files go over it, and the limit is looked at only after that
// whole top-level path.
TEST_F(FolderWalk, LooksAtTheFileLimitOnlyBetweenTopLevelPaths) {
  dir.write("a/1.aa", "");
  dir.write("a/2.aa", "");
  dir.write("a/3.aa", "");
  dir.write("b/1.bb", "");
  auto exts = file_find::get_all_extensions({p("a"), p("b")}, 2);
  EXPECT_EQ(exts, (Set{"aa", "/paths", "/files", "/dirs"}));  // b is counted though not walked
}

TEST_F(FolderWalk, EndsOnALinkCycle) {
  dir.write("loop/x.txt", "");
  fs::create_directory_symlink(dir / "loop", dir / "loop/again");
  // loop/again points back at loop; the walk stops there, so x.txt is seen once and loop plus
  // again make two folders.
  EXPECT_EQ(file_find::get_all_extensions({p("loop")}, 500), (Set{"txt", "/file", "/dirs"}));
  EXPECT_EQ(counts("loop"), std::make_pair(1ul, 2ul));
}

TEST_F(FolderWalk, CountsFoldersInsideSelectedFolders) {
  fs::create_directories(dir / "top/sub");
  // top and sub give two folders and no file.
  EXPECT_EQ(counts("top"), std::make_pair(0ul, 2ul));
}

TEST_F(FolderWalk, ListsSubFolderNamesFollowingLinks) {
  fs::create_directories(dir / "pk/one");
  dir.write("pk/file", "");
  fs::create_directory_symlink(dir / "pk/one", dir / "pk/link");
  auto names = file_find::get_sub_dirnames(dir / "pk");
  // A link to a folder is listed as a folder; a file or a missing path gives an empty list, not an
  // error.
  EXPECT_EQ(Set(names.begin(), names.end()), (Set{"one", "link"}));
  EXPECT_TRUE(file_find::get_sub_dirnames(dir / "pk/file").empty());
  EXPECT_TRUE(file_find::get_sub_dirnames(dir / "missing").empty());
}

TEST_F(FolderWalk, DirListMatchesNamesAnywhere) {
  dir.write("l/a.png", "");
  dir.write("l/png-notes.txt", "");
  dir.write("l/b.txt", "");
  fs::create_directories(dir / "l/adir");
  fs::create_directory_symlink(dir / "l/adir", dir / "l/alink");
  // pattern is a regular expression searched anywhere in the name; full asks for full paths;
  // skip_files and skip_dirs drop entries of that kind.
  auto list = [&](const char* pattern, bool full, bool skip_files, bool skip_dirs) {
    auto r = file_find::dir_list(p("l"), pattern, full, skip_files, skip_dirs);
    EXPECT_TRUE(r.ok()) << r.error();
    return Set(r->begin(), r->end());
  };
  EXPECT_EQ(list("png", false, false, false), (Set{"a.png", "png-notes.txt"}));
  EXPECT_EQ(list("^a", false, false, false), (Set{"a.png", "adir", "alink"}));
  // Skipping folders drops adir but keeps alink, and skipping files keeps it as well, so the link
  // falls under neither kind.
  EXPECT_EQ(list("^a", false, false, true), (Set{"a.png", "alink"}));
  EXPECT_EQ(list("^a", false, true, false), (Set{"adir", "alink"}));
  // With both kinds skipped and an empty pattern only the link remains, given as its full path.
  EXPECT_EQ(list("", true, true, true), (Set{p("l/alink")}));
  EXPECT_TRUE(file_find::dir_list(p("missing"), ".*", false, false, false)->empty());
  // A missing folder is an empty list, while a pattern that is not a valid expression is an error.
  EXPECT_FALSE(file_find::dir_list(p("l"), "(", false, false, false).ok());
}

}  // namespace
