// Counting, splitting and joining, and digests of the file library.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <random>

#include <gtest/gtest.h>

#include "test_env.h"
#include "thelib/files/file_binary.h"
#include "thelib/files/file_count.h"
#include "thelib/files/hash.h"

namespace {
namespace fs = std::filesystem;
using namespace thelib;
using nlohmann::json;
using qmtest::TempDir;

std::string random_bytes(std::size_t n, unsigned seed = 1) {
  std::mt19937 gen(seed);
  std::string s(n, '\0');
  for (auto& c : s) c = static_cast<char>(gen());
  return s;
}

TEST(Digest, MatchesPublishedValues) {
  struct Case {
    hash::Digest digest;
    std::string input;
    const char* hex;
  } cases[] = {
      {hash::Digest::Md5, "", "d41d8cd98f00b204e9800998ecf8427e"},
      {hash::Digest::Sha1, "", "da39a3ee5e6b4b0d3255bfef95601890afd80709"},
      {hash::Digest::Sha256, "", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {hash::Digest::Sha512, "",
       "cf83e1357eefb8bdf1542850d66d8007d620e4050b5715dc83f4a921d36ce9ce47d0d13c5d85f2b0ff8318d2877eec2f63b931bd47417a81a538327af927da3e"},
      {hash::Digest::Md5, "abc", "900150983cd24fb0d6963f7d28e17f72"},
      {hash::Digest::Sha256, "abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
  };
  TempDir dir;
  for (const auto& c : cases) {
    EXPECT_EQ(hash::digest_bytes(c.digest, c.input), c.hex);
    auto file = dir.write("f", c.input);
    auto streamed = hash::digest_file(c.digest, file);
    ASSERT_TRUE(streamed.ok()) << streamed.error();
    EXPECT_EQ(*streamed, c.hex);
  }
  EXPECT_EQ(hash::calc_sha1("abc"), "a9993e364706816aba3e25717850c26c9cd0d89d");
}

TEST(Digest, StreamedFileEqualsTheDigestOfItsBytes) {
  TempDir dir;
  // 3 × 256 × 1024 + 17 = 786,449 bytes: three whole 256 KiB blocks and a 17-byte tail, so the
  // size is no multiple of 256 KiB and the streamed digest has to cover a short last piece.
  const std::string data = random_bytes(3 * 256 * 1024 + 17);
  auto file = dir.write("big", data);
  EXPECT_EQ(*hash::digest_file(hash::Digest::Sha512, file), hash::calc_sha512(data));
  // A missing file gives the operating system's message with its error number in parentheses, not
  // a digest.
  EXPECT_EQ(hash::digest_file(hash::Digest::Md5, dir / "missing").error(), "No such file or directory (os error 2)");
}

class Counting : public ::testing::Test {
 protected:
  TempDir dir;
  json count(const std::vector<std::string>& paths) {
    auto r = file_count::count_in_paths(paths);
    EXPECT_TRUE(r.ok()) << r.error();
    // On an error the test is already marked failed, but an empty json is still returned so
    // callers can index the result either way.
    return r.ok() ? *r : json();
  }
};

TEST_F(Counting, OneFile) {
  auto file = dir.write("data.txt", "0123456789").string();
  json expected = json::parse(R"({"dir_quantity":0,"file_quantity":1,"file_quantity_of_types":{"txt":1},
      "file_size_of_types":{"txt":10},"file_size_sum":10,"file_type_quantity":1})");
  json result = count({file});
  // The answer has one entry per selected path, keyed by the path text, plus "total"; with one
  // path both entries are equal and the object holds exactly those two keys.
  EXPECT_EQ(result[file], expected);
  EXPECT_EQ(result["total"], expected);
  EXPECT_EQ(result.size(), 2u);
}

TEST_F(Counting, FolderWithTypesKeepsCaseAndCountsNoExtension) {
  dir.write("d/a.JPG", "12");
  dir.write("d/b.jpg", "123");
  dir.write("d/README", "");
  dir.write("d/sub/c.jpg", "1");
  fs::create_directories(dir / "d/empty");
  json d = count({(dir / "d").string()})[(dir / "d").string()];
  // Three folders: "d" itself, "sub" and "empty"; the empty folder counts though it holds nothing.
  EXPECT_EQ(d["dir_quantity"], 3);
  EXPECT_EQ(d["file_quantity"], 4);
  // Extensions keep their case, so "JPG" and "jpg" are separate types, and README counts under the
  // empty key: three types in all.
  EXPECT_EQ(d["file_type_quantity"], 3);
  EXPECT_EQ(d["file_quantity_of_types"], json::parse(R"({"":1,"JPG":1,"jpg":2})"));
  // Sizes add per type: "jpg" is b.jpg (3) plus sub/c.jpg (1) = 4, and README adds 0 under the
  // empty key.
  EXPECT_EQ(d["file_size_of_types"], json::parse(R"({"":0,"JPG":2,"jpg":4})"));
  EXPECT_EQ(d["file_size_sum"], 6);
}

TEST_F(Counting, EmptyFolderAndEmptyList) {
  fs::create_directories(dir / "e");
  json e = count({(dir / "e").string()})[(dir / "e").string()];
  // An empty folder still counts itself once; dump() compares the exact text, so key order and the
  // empty objects are fixed too.
  EXPECT_EQ(e.dump(),
            R"({"dir_quantity":1,"file_quantity":0,"file_quantity_of_types":{},"file_size_of_types":{},"file_size_sum":0,"file_type_quantity":0})");
  // An empty list gives only the "total" entry, with zero counts.
  json none = count({});
  EXPECT_EQ(none.size(), 1u);
  EXPECT_EQ(none["total"]["dir_quantity"], 0);
}

TEST_F(Counting, SamePathTwiceDoublesTheTotal) {
  dir.write("d/a.txt", "abc");
  const std::string d = (dir / "d").string();
  json result = count({d, d});
  // Both entries share one key, so the object keeps two keys, but the total adds the path twice: 2
  // files, 3 + 3 = 6 bytes and 2 folders, while the single "txt" type merges to 1.
  EXPECT_EQ(result.size(), 2u);
  EXPECT_EQ(result["total"]["file_quantity"], 2);
  EXPECT_EQ(result["total"]["file_size_sum"], 6);
  EXPECT_EQ(result["total"]["dir_quantity"], 2);
  EXPECT_EQ(result["total"]["file_type_quantity"], 1);
}

TEST_F(Counting, HomeFolderIsWrittenAsTilde) {
  const fs::path home = std::getenv("HOME");
  const fs::path file = home / "counted.txt";
  // The file goes into the real home folder and is removed right after counting, before any check
  // can end the test.
  std::ofstream(file) << "12";
  json result = count({file.string()});
  fs::remove(file);
  // The key replaces the leading home folder with "~".
  EXPECT_TRUE(result.contains("~/counted.txt")) << result.dump();
}

TEST_F(Counting, FailuresEndTheWholeRun) {
  dir.write("a.txt", "1");
  // One missing path among good ones fails the whole call with its OS message; no partial answer
  // comes back.
  auto missing = file_count::count_in_paths({(dir / "a.txt").string(), (dir / "nope").string()});
  EXPECT_EQ(missing.error(), "No such file or directory (os error 2)");

  fs::create_directories(dir / "loop/inner");
  // inner/up points at "..", which is "loop" again, so following links there never reaches an end;
  // the call reports the ELOOP text instead.
  fs::create_symlink("..", dir / "loop/inner/up");
  EXPECT_EQ(file_count::count_in_paths({(dir / "loop").string()}).error(),
            "Too many levels of symbolic links (os error 40)");

  // A FIFO is neither a regular file nor a folder; counting refuses it with the "Not a directory"
  // text.
  ASSERT_EQ(::mkfifo((dir / "pipe").c_str(), 0600), 0);
  EXPECT_EQ(file_count::count_in_paths({(dir / "pipe").string()}).error(), "Not a directory (os error 20)");
}

TEST_F(Counting, FollowsLinksToFilesAndFolders) {
  dir.write("real/a.png", "12345");
  fs::create_directories(dir / "d");
  fs::create_symlink(dir / "real", dir / "d/folder-link");
  fs::create_symlink(dir / "real/a.png", dir / "d/file-link.png");
  json d = count({(dir / "d").string()})[(dir / "d").string()];
  // Links are followed: the folder link adds one folder ("d" plus folder-link = 2), and a.png
  // counts twice, once through each link: 5 + 5 = 10 bytes.
  EXPECT_EQ(d["dir_quantity"], 2);
  EXPECT_EQ(d["file_quantity"], 2);
  EXPECT_EQ(d["file_size_sum"], 10);
}

// Level i holds "f.txt" (one byte) and two links "a", "b" to level i + 1; the last level holds
// only its file. Every path through the links counts, so the totals double per level, while the
// walk looks at each folder once: 30 levels would otherwise be 2^31 folder walks.
TEST_F(Counting, DiamondOfLinksCountsEveryPathAndWalksEachFolderOnce) {
  for (int depth : {1, 3, 30}) {
    TempDir tree;
    for (int i = 0; i <= depth; ++i) {
      tree.write("d" + std::to_string(i) + "/f.txt", "x");
      if (i == depth) continue;
      for (const char* link : {"a", "b"})
        fs::create_directory_symlink("../d" + std::to_string(i + 1), tree / ("d" + std::to_string(i)) / link);
    }
    const std::string top = (tree / "d0").string();
    // Worked for depth 1: d0 holds f.txt and links a, b to d1, each showing its f.txt, so 3 files
    // = (2 << 1) - 1 and 2 folders reached through links = (2 << 1) - 2; depth 30 gives 2^31 - 1
    // files of one byte each.
    const std::uint64_t files = (std::uint64_t{2} << depth) - 1, dirs = (std::uint64_t{2} << depth) - 2;
    json d = count({top})[top];
    EXPECT_EQ(d["file_quantity"], files) << depth;
    EXPECT_EQ(d["file_size_sum"], files) << depth;
    EXPECT_EQ(d["file_quantity_of_types"]["txt"], files) << depth;
    EXPECT_EQ(d["dir_quantity"], dirs + 1) << depth;  // the selected folder counts too
  }
}

TEST_F(Counting, ALoopClosedThroughARememberedFolderStillFails) {
  // "r/a/lt" and "r/b/lt" lead to "t", and "t/up" to "r/b". Reached from "a", "t" walks without
  // a loop and is remembered; reached again from "b", it closes one, as a second walk would see.
  for (const char* sub : {"r/a", "r/b", "t"}) fs::create_directories(dir / sub);
  fs::create_directory_symlink(dir / "t", dir / "r/a/lt");
  fs::create_directory_symlink(dir / "t", dir / "r/b/lt");
  fs::create_directory_symlink(dir / "r/b", dir / "t/up");
  // Remembering "t" after its first walk must not hide the loop: the run fails with the same text
  // as a direct loop.
  EXPECT_EQ(file_count::count_in_paths({(dir / "r").string()}).error(),
            "Too many levels of symbolic links (os error 40)");
}

class SplitJoin : public ::testing::Test {
 protected:
  TempDir dir;
  // Sizes come back in the order of the given paths; fs::file_size throws on a missing path, which
  // ends the test with an exception.
  static std::vector<std::uintmax_t> sizes(const std::vector<std::string>& paths) {
    std::vector<std::uintmax_t> out;
    for (const auto& p : paths) out.push_back(fs::file_size(p));
    return out;
  }
};

TEST_F(SplitJoin, DefaultChunkRoundTripIsByteIdentical) {
  const std::string data = random_bytes(2'500'000);
  auto input = dir.write("data.zip", data).string();
  // 1'048'576 bytes is 1 MiB; 2'500'000 bytes give two full parts and a last one of 2'500'000 - 2
  // × 1'048'576 = 402'848 bytes.
  auto parts = file_binary::split_in_bytes(input, 1'048'576, (dir / "out").string());
  ASSERT_TRUE(parts.ok()) << parts.error();
  // Part names are the input's file name plus a three-digit number from 001, placed in the output
  // folder, which the split creates as it did not exist.
  EXPECT_EQ(*parts, (std::vector<std::string>{(dir / "out/data.zip.001").string(), (dir / "out/data.zip.002").string(),
                                              (dir / "out/data.zip.003").string()}));
  EXPECT_EQ(sizes(*parts), (std::vector<std::uintmax_t>{1'048'576, 1'048'576, 402'848}));

  auto joined = file_binary::join_in_bytes(*parts, (dir / "back.zip").string());
  ASSERT_TRUE(joined.ok()) << joined.error();
  EXPECT_EQ(*joined, (dir / "back.zip").string());
  // The join must restore the random bytes exactly.
  EXPECT_EQ(qmtest::read_file(dir / "back.zip"), data);
}

TEST_F(SplitJoin, SmallChunksAreExact) {
  auto input = dir.write("a.bin", random_bytes(10'500)).string();
  auto parts = file_binary::split_in_bytes(input, 1000, (dir / "o").string());
  ASSERT_TRUE(parts.ok());
  // 10'500 bytes in chunks of 1000 round up to 11 parts: ten of 1000 and a last of 500.
  ASSERT_EQ(parts->size(), 11u);
  EXPECT_EQ(sizes(*parts).front(), 1000u);
  EXPECT_EQ(sizes(*parts).back(), 500u);
}

TEST_F(SplitJoin, NoPartsForEmptyFileOrZeroChunkButFolderMade) {
  auto empty = dir.write("empty.txt", "").string();
  auto input = dir.write("a.txt", "abc").string();
  // An empty input gives an empty list, not an error, and the output folder is still created.
  EXPECT_TRUE(file_binary::split_in_bytes(empty, 10, (dir / "o1").string())->empty());
  EXPECT_TRUE(fs::is_directory(dir / "o1"));
  // A chunk size of 0 also gives no parts; the folder is made but nothing is written into it.
  EXPECT_TRUE(file_binary::split_in_bytes(input, 0, (dir / "o2").string())->empty());
  EXPECT_TRUE(fs::is_directory(dir / "o2"));
  EXPECT_TRUE(fs::is_empty(dir / "o2"));
}

TEST_F(SplitJoin, NamesWithoutExtensionAndOverwritesEarlierParts) {
  auto input = dir.write("README", "abcdef").string();
  dir.write("o/README..001", "old");
  dir.write("o/README..009", "stale");
  auto parts = file_binary::split_in_bytes(input, 4, (dir / "o").string());
  ASSERT_TRUE(parts.ok());
  // README has no extension, so the part names keep an empty one between two dots: README..001.
  EXPECT_EQ(*parts, (std::vector<std::string>{(dir / "o/README..001").string(), (dir / "o/README..002").string()}));
  // An existing part of the same name is replaced, not appended to.
  EXPECT_EQ(qmtest::read_file(dir / "o/README..001"), "abcd");
  // 6 bytes in chunks of 4 give only parts 001 and 002 (4 + 2 bytes), so an older part 009 is left
  // as it was.
  EXPECT_EQ(qmtest::read_file(dir / "o/README..009"), "stale");
}

TEST_F(SplitJoin, SplitRefusesWhatIsNotAFile) {
  fs::create_directories(dir / "folder");
  // A folder and a missing path give the same error text.
  EXPECT_EQ(file_binary::split_in_bytes((dir / "folder").string(), 10, (dir / "o").string()).error(), "Not a file");
  EXPECT_EQ(file_binary::split_in_bytes((dir / "missing").string(), 10, (dir / "o").string()).error(), "Not a file");
}

TEST_F(SplitJoin, JoinOrdersPartsByNumber) {
  std::vector<std::string> parts;
  std::string expected;
  // 1001 parts make the numbers reach four digits, where byte order and number order disagree.
  for (int n = 1; n <= 1001; ++n) {
    std::string name = "p." + file_binary::part_number(n);
    parts.push_back(dir.write(name, std::to_string(n) + ",").string());
    expected += std::to_string(n) + ",";
  }
  std::sort(parts.begin(), parts.end());  // byte order puts .1000 between .100 and .101
  // The join reorders by number, so the output reads 1,2,...,1001 in order.
  auto joined = file_binary::join_in_bytes(parts, (dir / "p").string());
  ASSERT_TRUE(joined.ok()) << joined.error();
  EXPECT_EQ(qmtest::read_file(dir / "p"), expected);
}

TEST_F(SplitJoin, JoinLeavesTheOutputAloneUntilEveryPartIsIn) {
  auto out = dir.write("x", "precious").string();
  auto p1 = dir.write("x.001", "a").string();
  auto missing = (dir / "x.002").string();
  // The second part is missing, so the join fails with the OS text and "out" keeps its old bytes.
  EXPECT_EQ(file_binary::join_in_bytes({p1, missing}, out).error(), "No such file or directory (os error 2)");
  EXPECT_EQ(qmtest::read_file(out), "precious");
  // An empty list fails with "Not found .001 file" without touching the output.
  EXPECT_EQ(file_binary::join_in_bytes({}, out).error(), "Not found .001 file");
  EXPECT_EQ(qmtest::read_file(out), "precious");
  // Nothing of the attempt stays behind in the folder.
  int entries = 0;
  for ([[maybe_unused]] const auto& e : fs::directory_iterator(dir.path())) ++entries;
  // Only x and x.001 remain: the failed joins left no other file in the folder.
  EXPECT_EQ(entries, 2);
}

TEST_F(SplitJoin, JoinRefusesAnOutputThatIsAPart) {
  auto p1 = dir.write("x.001", "a").string();
  auto p2 = dir.write("x.002", "b").string();
  fs::create_symlink(p1, dir / "link");
  // The output is refused both when it is a part and when it is a link resolving to one, so the
  // check goes by the file, not only by the path text.
  for (const std::string& out : {p2, (dir / "link").string()}) {
    auto r = file_binary::join_in_bytes({p1, p2}, out);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), "The output file is one of the parts: " + out);
  }
  // Neither part is truncated or changed by the refused joins.
  EXPECT_EQ(qmtest::read_file(p1), "a");
  EXPECT_EQ(qmtest::read_file(p2), "b");
}

// A name near the file system's limit splits into parts that still fit, so it must join back too.
TEST_F(SplitJoin, LongestNamesJoinBack) {
  // A 251-character name gives parts of 251 + 4 = 255 characters once ".001" is added, the usual
  // 255-byte name limit; 241 and 242 sit just below.
  for (std::size_t length : {241u, 242u, 251u}) {
    const std::string name = std::string(length - 4, 'n') + ".zip";
    auto input = dir.write(name, "abcdef").string();
    auto parts = file_binary::split_in_bytes(input, 4, (dir / "o").string());
    ASSERT_TRUE(parts.ok()) << parts.error();
    // The output folder "back" does not exist at first; the join makes it, and later lengths reuse
    // it.
    auto joined = file_binary::join_in_bytes(*parts, (dir / "back" / name).string());
    ASSERT_TRUE(joined.ok()) << length << ": " << joined.error();
    EXPECT_EQ(qmtest::read_file(dir / "back" / name), "abcdef");
  }
}

TEST_F(SplitJoin, JoinCreatesTheOutputFolders) {
  auto p1 = dir.write("x.001", "a").string();
  // new/sub is created before the output is written.
  auto joined = file_binary::join_in_bytes({p1}, (dir / "new/sub/x").string());
  ASSERT_TRUE(joined.ok()) << joined.error();
  EXPECT_EQ(qmtest::read_file(dir / "new/sub/x"), "a");
}

}  // namespace
