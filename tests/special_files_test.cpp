// Commands that read a file's content, given a FIFO or a device instead: each fails at once with a
// clear text and creates nothing, instead of waiting for a writer or reading for ever.
#include <sys/stat.h>

#include <filesystem>
#include <future>

#include <gtest/gtest.h>

#include "commands/command_router.h"
#include "test_env.h"
#include "thelib/files/file_io.h"

namespace {
namespace fs = std::filesystem;
using commands::Json;

constexpr const char* kInvalid = "Invalid argument (os error 22)";

// Runs the command on another thread: a regression hangs, and the test then fails after a while
// instead of blocking the suite.
std::string error_within_seconds(const std::string& command, const Json& params) {
  auto answer = std::async(std::launch::async, [command, params] {
    auto r = commands::command_router::route(command, params);
    return r.ok() ? "<ok> " + r->to_json().dump() : r.error();
  });
  if (answer.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
    ADD_FAILURE() << command << " still running after 20 s";
    std::_Exit(1);  // the blocked thread cannot be joined
  }
  return answer.get();
}

TEST(SpecialFiles, OpenForReadingRefusesAnythingButARegularFile) {
  qmtest::TempDir dir;
  ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
  dir.write("file.txt", "x");
  struct Case {
    fs::path path;
    std::string not_a_file;
    std::string expected;  // empty: opens
  } cases[] = {
      {dir / "file.txt", "", ""},
      {dir / "fifo", "", kInvalid},
      {"/dev/zero", "", kInvalid},
      {dir.path(), "", "Is a directory (os error 21)"},
      {dir / "fifo", "Not a file", "Not a file"},
      {dir / "missing", "Not a file", "No such file or directory (os error 2)"},
  };
  for (const auto& c : cases) {
    auto fd = thelib::open_for_reading(c.path, c.not_a_file);
    EXPECT_EQ(fd.ok() ? "" : fd.error(), c.expected) << c.path;
  }
}

TEST(SpecialFiles, ContentCommandsFailOnAFifoOrDeviceAndCreateNothing) {
  qmtest::TempDir dir;
  const std::string fifo = (dir / "fifo").string();
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  dir.write("parts/x.bin.001", "first");
  ASSERT_EQ(::mkfifo((dir / "parts/x.bin.002").c_str(), 0600), 0);
  const std::string out = (dir / "out/copy.bin").string();
  struct Case {
    std::string command;
    Json params;
    std::string expected;
  } cases[] = {
      {"file.hash", {{"input_file", fifo}}, kInvalid},
      {"file.hash", {{"input_file", "/dev/zero"}, {"hash_type", "sha256"}}, kInvalid},
      {"file.copy", {{"input_file", fifo}, {"output_file", out}}, kInvalid},
      {"file.copy", {{"input_file", "/dev/zero"}, {"output_file", out}}, kInvalid},
      {"file.binary.join", {{"input_file", (dir / "parts/x.bin.001").string()}, {"output_file", out}}, kInvalid},
      {"file.binary.split", {{"input_file", fifo}, {"output_dir", (dir / "out").string()}}, "Not a file"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(error_within_seconds(c.command, c.params), c.expected) << c.command << " " << c.params.dump();
    EXPECT_FALSE(fs::exists(dir / "out/copy.bin")) << c.command;
  }
  // Only the FIFOs and the first part remain: no temporary file of the join is left.
  int entries = 0;
  for (const auto& e : fs::recursive_directory_iterator(dir.path())) entries += e.is_directory() ? 0 : 1;
  EXPECT_EQ(entries, 3);
}

TEST(SpecialFiles, RenameOfAFifoAcrossFileSystemsFailsAndKeepsIt) {
  qmtest::TempDir dir;
  const fs::path other = "/dev/shm";
  struct stat a{}, b{};
  if (::stat(other.c_str(), &a) != 0 || ::stat(dir.path().c_str(), &b) != 0 || a.st_dev == b.st_dev)
    GTEST_SKIP() << "no second file system at hand";
  const std::string fifo = (dir / "fifo").string();
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const fs::path target = other / ("quillmarsh-fifo-" + std::to_string(::getpid()));
  EXPECT_EQ(error_within_seconds("file.rename", {{"input_file", fifo}, {"output_file", target.string()}}), kInvalid);
  EXPECT_TRUE(fs::is_fifo(fifo));
  EXPECT_FALSE(fs::exists(target));
}

}  // namespace
