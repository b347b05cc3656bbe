// Extraction of ZIP archives: every compression method, ZIP64, data descriptors, name
// sanitising, symbolic links in the target, and the failures part way through.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <random>
#include <set>

#include <gtest/gtest.h>

#include "commands/command_router.h"
#include "commands/zip_cmd.h"
#include "test_env.h"
#include "thelib/archive/compress.h"
#include "thelib/archive/zip_reader.h"
#include "thelib/files/file_io.h"
#include "thelib/files/json_file.h"
#include "thelib/text/json.h"

namespace fs = std::filesystem;
using qmtest::TempDir;
using thelib::compress::unzip_to;

namespace {

// Static, so the generator runs at most once per test process; with the defaults it runs under
// python3, and the folder counts as ready once manifest.json exists.
const fs::path& fixtures() {
  static const fs::path dir = qmtest::generated_fixtures("zip", {"tests/fixtures/zip/make_zips.py"});
  return dir;
}

fs::path archive(const std::string& name) { return fixtures() / name; }

// Regular files below a folder, relative to it.
std::set<std::string> files_below(const fs::path& root) {
  std::set<std::string> out;
  for (const auto& e : fs::recursive_directory_iterator(root))
    if (e.is_regular_file()) out.insert(fs::relative(e.path(), root).string());
  return out;
}

// Error texts embed paths in the library's debug-quoted form, so expectations quote paths the same
// way.
std::string quoted(const fs::path& p) { return thelib::json::debug_quote(p.string()); }

}  // namespace

TEST(Unzip, EveryFixtureExtractsByteIdentically) {
  auto manifest = thelib::json::load_json_file(fixtures() / "manifest.json");
  ASSERT_TRUE(manifest.ok()) << manifest.error();
  // At least 13 archives are required, so a generator that wrote only a few cannot pass.
  ASSERT_GE(manifest->size(), 13u);
  for (const auto& [name, expected] : manifest->items()) {
    SCOPED_TRACE(name);
    TempDir tmp;
    // A target two levels below the temporary folder checks that extraction creates missing
    // parents.
    const fs::path out = tmp / "deep/out";
    auto r = unzip_to(archive(name).string(), out.string());
    ASSERT_TRUE(r.ok()) << r.error();
    std::set<std::string> want;
    // The manifest maps each file's path in the archive to the payload it must equal byte for
    // byte, and the set of regular files must match exactly.
    for (const auto& [rel, payload] : expected["files"].items()) {
      want.insert(rel);
      EXPECT_EQ(qmtest::read_file(out / rel), qmtest::read_file(fixtures() / "payload" / payload.get<std::string>()))
          << rel;
    }
    EXPECT_EQ(files_below(out), want);
    for (const auto& dir : expected["dirs"]) EXPECT_TRUE(fs::is_directory(out / dir.get<std::string>())) << dir;
    // Nothing beside the target: names such as ../evil.txt stay inside it.
    EXPECT_EQ(files_below(tmp.path()).size(), want.size());
  }
}

TEST(Unzip, FailuresNameTheirCauseAndKeepEarlierEntries) {
  TempDir tmp;
  const fs::path not_zip = tmp.write("plain.txt", "not an archive\n");
  const fs::path missing = tmp / "missing.zip";
  const fs::path blocker = tmp.write("blocker", "a file where a folder should be");
  // With no writer, opening it to read would wait for ever.
  const fs::path fifo = tmp / "pipe.zip";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  struct Case {
    std::string archive;
    std::function<std::string(const fs::path& out)> error;
    std::vector<std::string> kept;  // files in place after the failure
    bool recorded;                  // an error record precedes the failure
    bool whole = true;              // the error is the whole text, not its beginning
  };
  // Builds the text for an archive rejected while reading its directory: Failed to read zip
  // archive, the quoted path, then InvalidArchive with the reason.
  const auto unreadable = [](const std::string& name, const std::string& reason) {
    return [=](auto&) { return "Failed to read zip archive " + quoted(archive(name)) + ": InvalidArchive(\"" + reason + "\")"; };
  };
  const char* count_mismatch = "Entry count or central directory size does not match its entries";
  // Kept files show that extraction goes in order and stops at the failing entry: bad-crc.zip
  // keeps hello.txt, written before bad.txt fails its checksum, while archives rejected before any
  // entry keep nothing. Cases with recorded set to false report the failure without an error
  // record.
  const std::vector<Case> cases = {
      {"encrypted.zip", [](auto&) { return "unsupported Zip archive: Password required to decrypt file"; },
       {"hello.txt"}, false},
      {"zipcrypto.zip", [](auto&) { return "unsupported Zip archive: Password required to decrypt file"; },
       {"a.txt", "b.txt"}, false},
      {"bad-method.zip", [](auto&) { return "unsupported Zip archive: Compression method not supported"; },
       {"hello.txt"}, false},
      {"bad-local.zip", [](auto&) { return "invalid Zip archive: Invalid local file header"; }, {"hello.txt"}, false},
      {"bad-crc.zip",
       [](auto& out) { return "Failed to copy file " + quoted(out / "bad.txt") + ": InvalidArchive(\"Invalid checksum\")"; },
       {"hello.txt"}, true},
      {"truncated-deflate.zip",
       [](auto& out) {
         return "Failed to copy file " + quoted(out / "text.txt") +
                ": InvalidArchive(\"Unexpected end of compressed data\")";
       },
       {}, true},
      {"truncated-deflate64.zip",
       [](auto& out) {
         return "Failed to copy file " + quoted(out / "far.bin") +
                ": InvalidArchive(\"Corrupt Deflate64 stream: unexpected end of compressed data\")";
       },
       {}, true},
      {"count-short.zip", unreadable("count-short.zip", count_mismatch), {}, true},
      {"count-long.zip", unreadable("count-long.zip", count_mismatch), {}, true},
      {"local-name.zip", [](auto&) { return "invalid Zip archive: Local file header does not match the central directory"; },
       {"a.txt"}, false},
      {"local-size.zip", [](auto&) { return "invalid Zip archive: Local file header does not match the central directory"; },
       {"a.txt"}, false},
      {"local-folder.zip", [](auto&) { return "invalid Zip archive: Local file header does not match the central directory"; },
       {"a.txt"}, false},
      {"shared-header.zip", unreadable("shared-header.zip", "Entry overlaps another entry"), {}, true},
      {"shared-header-crc.zip", unreadable("shared-header-crc.zip", "Entry overlaps another entry"), {}, true},
      {"zip64-disagrees.zip", unreadable("zip64-disagrees.zip", "ZIP64 end record does not match the end record"), {},
       true},
      {"local-two-zip64-first-wrong.zip",
       [](auto&) { return "invalid Zip archive: Local file header does not match the central directory"; }, {}, false},
      {"overlapping.zip", [](auto&) { return "invalid Zip archive: Entry overlaps another entry"; }, {}, false},
      {"declares-exabyte.zip",
       [](auto& out) {
         // (1 << 60) + 13 is 1,152,921,504,606,846,989 bytes; only this prefix is compared, since
         // the free-space figure that follows depends on the machine.
         return "Not enough free space in " + quoted(out) + ": the archive holds " + std::to_string((1ull << 60) + 13) +
                " bytes, ";
       },
       {}, true, false},
      {"lzma-big-dict.zip",
       [](auto& out) {
         return "Failed to copy file " + quoted(out / "big.bin") +
                ": UnsupportedArchive(\"LZMA dictionary larger than 1 GiB\")";
       },
       {}, true},
      {"nameless.zip",
       [](auto& out) {
         return "Failed to create file " + quoted(out / "") +
                ": Os { code: 21, kind: IsADirectory, message: \"Is a directory\" }";
       },
       {}, true},
      {not_zip.string(),
       [&](auto&) {
         return "Failed to read zip archive " + quoted(not_zip) +
                ": InvalidArchive(\"Could not find central directory end\")";
       },
       {}, true},
      {fifo.string(),
       [&](auto&) {
         return "Failed to open file " + quoted(fifo) + ": Os { code: 22, kind: InvalidInput, message: \"Invalid argument\" }";
       },
       {}, true},
      {missing.string(),
       [&](auto&) {
         return "Failed to open file " + quoted(missing) +
                ": Os { code: 2, kind: NotFound, message: \"No such file or directory\" }";
       },
       {}, true},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.archive);
    const fs::path out = tmp / ("out" + std::to_string(i));
    // Cases built from temporary paths are absolute and used as they are; fixture names resolve
    // into the fixture folder.
    const fs::path path = fs::path(c.archive).is_absolute() ? fs::path(c.archive) : archive(c.archive);
    // A fresh capture for each case keeps one case's records out of the next case's count.
    qmtest::LogCapture log;
    auto r = unzip_to(path.string(), out.string());
    ASSERT_FALSE(r.ok());
    // rfind at position 0 checks that the error starts with the expected text.
    if (c.whole) {
      EXPECT_EQ(r.error(), c.error(out));
    }
    else EXPECT_EQ(r.error().rfind(c.error(out), 0), 0u) << r.error();
    EXPECT_TRUE(fs::is_directory(out)) << "the target is created first";
    EXPECT_EQ(files_below(out), std::set<std::string>(c.kept.begin(), c.kept.end()));
    // The full error text must appear in exactly one error record when `recorded` is set, and in
    // none otherwise.
    EXPECT_EQ(log.count(thelib::logger::Level::Error, r.error()), c.recorded ? 1 : 0);
  }

  // `blocker` is a regular file, so a target below it cannot be made and the failure reports
  // NotADirectory.
  auto r = unzip_to(archive("stored.zip").string(), (blocker / "sub").string());
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "Failed to create directory " + quoted(blocker / "sub") +
                           ": Os { code: 20, kind: NotADirectory, message: \"Not a directory\" }");
}

TEST(Unzip, NeverWritesThroughASymbolicLinkInTheTarget) {
  TempDir tmp;
  const fs::path outside = tmp / "outside";
  fs::create_directories(outside);
  const fs::path victim = tmp.write("victim.txt", "keep me");

  const fs::path out1 = tmp / "out1";
  fs::create_directories(out1);
  // out1/link points at a folder outside the target; an entry below it must be refused and leave
  // that folder empty.
  fs::create_directory_symlink(outside, out1 / "link");
  auto r = unzip_to(archive("through-link-dir.zip").string(), out1.string());
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().rfind("Failed to create directory " + quoted(out1 / "link") + ": Refused(", 0), 0u) << r.error();
  EXPECT_TRUE(fs::is_empty(outside));

  const fs::path out2 = tmp / "out2";
  fs::create_directories(out2);
  // out2/link points at a file outside the target; an entry named link must not write through it.
  fs::create_symlink(victim, out2 / "link");
  r = unzip_to(archive("onto-link.zip").string(), out2.string());
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().rfind("Failed to create file " + quoted(out2 / "link") + ": Refused(", 0), 0u) << r.error();
  EXPECT_EQ(qmtest::read_file(victim), "keep me");

  // A target reached through a link of the user's own is fine.
  fs::create_directory_symlink(outside, tmp / "chosen");
  // Links in the path the caller chose are followed; only links found inside the target are
  // refused.
  r = unzip_to(archive("layout.zip").string(), (tmp / "chosen").string());
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_TRUE(fs::exists(outside / "a/b/c.txt"));
}

TEST(Unzip, OverwritesExistingFiles) {
  TempDir tmp;
  // The existing file holds 5000 bytes, so an exact match afterwards proves the old content was
  // replaced with no tail of it left.
  tmp.write("out/a/b/c.txt", std::string(5000, 'z'));
  auto r = unzip_to(archive("layout.zip").string(), (tmp / "out").string());
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(qmtest::read_file(tmp / "out/a/b/c.txt"), qmtest::read_file(fixtures() / "payload/hello"));
}

TEST(Unzip, ReplacesAFileOnlyWithAnEntryThatChecksOut) {
  TempDir tmp;
  // A hard link to a file outside the target is replaced, not written through.
  const fs::path victim = tmp.write("victim.txt", "keep me");
  fs::create_directories(tmp / "out/a/b");
  // The hard link shares its data with victim.txt, so writing in place would change victim; its
  // unchanged content shows the file was replaced by a new one.
  fs::create_hard_link(victim, tmp / "out/a/b/c.txt");
  auto r = unzip_to(archive("layout.zip").string(), (tmp / "out").string());
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(qmtest::read_file(victim), "keep me");
  EXPECT_EQ(qmtest::read_file(tmp / "out/a/b/c.txt"), qmtest::read_file(fixtures() / "payload/hello"));

  // An entry with a bad checksum leaves the good file it would have replaced, and no
  // temporary file beside it.
  const fs::path good = tmp.write("out2/bad.txt", "good");
  r = unzip_to(archive("bad-crc.zip").string(), (tmp / "out2").string());
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(qmtest::read_file(good), "good");
  // Exactly these two names: no temporary file from the failed entry remains.
  EXPECT_EQ(files_below(tmp / "out2"), (std::set<std::string>{"bad.txt", "hello.txt"}));
}

// Runs "zip.unzip_file" into a small file system of its own (a tmpfs in a mount namespace);
// its output ends with an empty line and the number of files left there. nullopt where mount
// namespaces are missing.
std::optional<qmtest::Run> unzip_into_small_fs(const fs::path& zip, const fs::path& small, const char* size) {
  // unshare -r maps the user to root and -m gives a private mount namespace; if even `true` cannot
  // run that way, the caller skips.
  if (qmtest::run({"unshare", "-rm", "true"}).code != 0) return std::nullopt;
  fs::create_directories(small);
  const std::string params = commands::Json{{"input_file", zip.string()}, {"output_dir", (small / "out").string()}}.dump();
  // In the script $0 is sh, $1 the small folder, $2 the binary, $3 the parameters and $4 the tmpfs
  // size. The mount exists only inside the namespace. The `;` runs the count even when extraction
  // fails, and echo separates the command's output from the count.
  auto run = qmtest::run({"unshare", "-rm", "sh", "-c",
                          "mount -t tmpfs -o size=\"$4\" tmpfs \"$1\" && \"$2\" action_call zip.unzip_file \"$3\"; "
                          "echo; find \"$1\" -type f | wc -l",
                          "sh", small.string(), qmtest::binary("quillmarsh-ipc"), params, size});
  return run;
}

// The realistic bomb: megabytes of zeros in a few kilobytes, against a file system too small for
// them, in a mount namespace of its own.
TEST(Unzip, RefusesAnArchiveLargerThanTheFreeSpace) {
  TempDir tmp;
  auto run = unzip_into_small_fs(archive("zeros.zip"), tmp / "small", "1m");
  if (!run) GTEST_SKIP() << "no mount namespaces here";
  // 8388608 bytes is 8 MiB of zeros, set against the 1 MiB tmpfs made with size "1m".
  EXPECT_NE(run->err.find("Not enough free space in " + quoted(tmp / "small/out") +
                          ": the archive holds 8388608 bytes, 1048576 bytes are free"),
            std::string::npos)
      << run->err;
  // Standard output holds only the echoed empty line and a count of 0: nothing was written, and
  // nothing was left behind.
  EXPECT_EQ(run->out, "\n0\n");
}

// Central records that repeat one file name a single entry: it is written once and its size
// counts once against the free space (2,000 copies of a 1 MiB entry fit in 4 MiB).
TEST(Unzip, ReadsAFileWhoseRecordIsRepeatedOnce) {
  struct Case {
    std::string archive;
    std::vector<std::string> names;  // the entries, in the order they are extracted
  };
  const std::vector<Case> cases = {
      {"repeated-2000.zip", {"big.bin"}},
      // The repeat stands in the place of the last record, as writing every record would leave it.
      {"repeated-record.zip", {"text.txt", "hello.txt"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.archive);
    thelib::Fd fd(::open(archive(c.archive).c_str(), O_RDONLY | O_CLOEXEC));
    ASSERT_TRUE(fd.valid());
    // Reading the directory alone shows that repeated records collapse into one entry per name, in
    // extraction order.
    auto read = thelib::zip::Archive::read(fd.get());
    ASSERT_TRUE(read.ok()) << read.error().text();
    std::vector<std::string> names;
    for (const auto& e : read.value().entries()) names.emplace_back(read.value().name(e));
    EXPECT_EQ(names, c.names);
  }

  TempDir tmp;
  auto run = unzip_into_small_fs(archive("repeated-2000.zip"), tmp / "small", "4m");
  if (!run) GTEST_SKIP() << "no mount namespaces here";
  EXPECT_NE(run->out.find("File unzipped successfully"), std::string::npos) << run->err;
  // After success the tmpfs holds exactly one regular file.
  EXPECT_TRUE(run->out.ends_with("\n1\n")) << run->out;
}

// A dictionary as large as its header asks would not fit the address space given here.
TEST(Unzip, SizesTheLzmaDictionaryByTheEntry) {
  TempDir tmp;
  const std::string params = commands::Json{{"input_file", archive("lzma-huge-dict.zip").string()},
                                            {"output_dir", (tmp / "out").string()}}.dump();
  // prlimit caps the program's address space at 1073741824 bytes, 1 GiB; the run must still
  // succeed and write the expected payload.
  auto run = qmtest::run({"prlimit", "--as=1073741824", qmtest::binary("quillmarsh-ipc"), "action_call",
                          "zip.unzip_file", params});
  EXPECT_EQ(run.code, 0) << run.err;
  EXPECT_EQ(qmtest::read_file(tmp / "out/dir/far.bin"), qmtest::read_file(fixtures() / "payload/far"));
}

// Damaged archives must fail cleanly, never crash, hang or write outside the target.
TEST(Unzip, SurvivesDamagedArchives) {
  TempDir tmp;
  // A fixed seed makes the damage the same on every run, so a failure can be reproduced.
  std::mt19937 rng(6);
  int failures = 0, runs = 0;
  for (const char* name : {"deflate.zip", "deflate64.zip", "zip64.zip", "bzip2.zip", "lzma.zip", "zstd.zip"}) {
    const std::string original = qmtest::read_file(archive(name));
    for (int i = 0; i < 40; ++i, ++runs) {
      std::string bytes = original;
      // Between 1 and 4 bytes of each copy are overwritten with random values.
      for (int flips = 1 + static_cast<int>(rng() % 4); flips > 0; --flips) {
        // Half of the damage goes to the central directory and its end, where the offsets live.
        std::size_t at = rng() % 2 ? rng() % bytes.size() : bytes.size() - 1 - rng() % std::min<std::size_t>(bytes.size(), 600);
        bytes[at] = static_cast<char>(rng());
      }
      const fs::path damaged = tmp.write("damaged.zip", bytes);
      const fs::path out = tmp / "box/out";
      if (!unzip_to(damaged.string(), out.string()).ok()) ++failures;
      // Every regular file under box must also be under box/out, so no damaged entry escaped the
      // target; box is removed after each run so runs do not add up.
      EXPECT_EQ(files_below(tmp / "box").size(), files_below(out).size());
      fs::remove_all(tmp / "box");
    }
  }
  // Six archives times 40 copies make 240 runs, and more than 120 must fail, so the damage really
  // reaches what the reader checks.
  EXPECT_GT(failures, runs / 2);
}

TEST(UnzipCommand, ExtractsAndAnswersTheTarget) {
  TempDir tmp;
  const fs::path out = tmp / "out";
  // Both parameter names are accepted for the input archive.
  for (const char* key : {"input_file", "input_path"}) {
    SCOPED_TRACE(key);
    auto r = commands::command_router::route(
        "zip.unzip_file", {{key, archive("layout.zip").string()}, {"output_dir", out.string()}});
    ASSERT_TRUE(r.ok()) << r.error();
    // The answer names the target as both its content and its single output path.
    EXPECT_EQ(r->to_json(), (commands::Json{{"status", "ok"},
                                            {"message", "File unzipped successfully"},
                                            {"output_paths", {out.string()}},
                                            {"content", out.string()}}));
    EXPECT_TRUE(fs::exists(out / "a/b/c.txt"));
  }
}

TEST(UnzipCommand, ChecksParametersBeforeTouchingAnything) {
  TempDir tmp;
  const std::string zip = archive("layout.zip").string();
  const std::string out = (tmp / "out").string();
  struct Case {
    commands::Json params;
    std::string error;
  };
  const std::vector<Case> cases = {
      {{{"output_dir", out}}, "Missing parameter: input_file"},
      {{{"input_file", nullptr}, {"output_dir", out}}, "Missing parameter: input_file"},
      {{{"input_file", 5}, {"output_dir", out}}, "Invalid parameter: input_file"},
      {{{"input_path", zip}}, "Missing parameter: output_dir"},
      {{{"input_file", zip}, {"output_dir", ""}}, "Missing value for parameter: output_dir"},
      {"not an object", "Missing parameter: input_file"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.params.dump());
    // Called directly rather than through the router.
    auto r = commands::zip_cmd::unzip_file(c.params, {});
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), c.error);
  }
  // No case created the target, so parameters are checked before any folder is made.
  EXPECT_FALSE(fs::exists(out));
}
