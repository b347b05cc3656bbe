/*
 * Tests the file logger set up in a temporary folder: the format of lines and file names, fraction
 * digits in timestamps, per-target level specs, skipped formatting of disabled records,
 * permissions, escaping of control characters, one file per setup, and rotation by size.
 * LoggerInDir sets the logger up in its constructor and resets it in its destructor, so each test
 * starts and ends with no logger.
 */
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <regex>

#include <gtest/gtest.h>

#include "test_env.h"
#include "thelib/log.h"

namespace {
namespace fs = std::filesystem;
using thelib::logger::Level;

// Log files are the entries whose name begins with "app_r"; rfind with position 0 is a prefix
// test, so other files in the folder are ignored.
std::vector<fs::path> log_files(const fs::path& dir) {
  std::vector<fs::path> out;
  for (const auto& e : fs::directory_iterator(dir))
    if (e.path().filename().string().rfind("app_r", 0) == 0) out.push_back(e.path());
  return out;
}

struct LoggerInDir {
  qmtest::TempDir dir;
  explicit LoggerInDir(std::string_view spec) { EXPECT_TRUE(thelib::logger::setup_logger_in(dir / "logs", spec).ok()); }
  ~LoggerInDir() { thelib::logger::reset_logger(); }
  fs::path logs() const { return dir / "logs"; }
};

TEST(Logger, FileLineHasTimeLevelTargetAndMessage) {
  LoggerInDir logger("info");
  LOG_INFO("project", "main start");
  auto files = log_files(logger.logs());
  ASSERT_EQ(files.size(), 1u);
  // The file name carries the start time down to seconds.
  EXPECT_TRUE(std::regex_match(files[0].filename().string(), std::regex(R"(app_r\d{4}-\d\d-\d\d_\d\d-\d\d-\d\d\.log)")));
  std::string line = qmtest::read_file(files[0]);
  // The fraction of seconds is optional or three, six or nine digits, followed by the UTC offset,
  // level, target and message.
  EXPECT_TRUE(std::regex_match(line, std::regex(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d(\.\d{3}|\.\d{6}|\.\d{9})? [+-]\d\d:\d\d INFO project: main start\n)")))
      << line;
}

TEST(Logger, TimestampUsesTheFewestFractionDigits) {
  const std::pair<std::int64_t, const char*> cases[] = {
      {1714558830LL * 1000000000, "2024-05-01 10:20:30 +00:00"},
      {1714558830LL * 1000000000 + 123000000, "2024-05-01 10:20:30.123 +00:00"},
      {1714558830LL * 1000000000 + 123456000, "2024-05-01 10:20:30.123456 +00:00"},
      {1714558830LL * 1000000000 + 1, "2024-05-01 10:20:30.000000001 +00:00"},
  };
  // Input is nanoseconds since the epoch, shown in UTC. A zero fraction is omitted, 123000000 ns
  // gives ".123", 123456000 gives ".123456", and 1 ns needs all nine digits.
  for (const auto& [nanos, expected] : cases) EXPECT_EQ(thelib::logger::format_timestamp(nanos), expected);
}

TEST(Logger, LevelSpecificationFiltersByTarget) {
  struct Case {
    const char* spec;
    Level level;
    const char* target;
    bool enabled;
  };
  // A spec sets a default level and optional overrides per target prefix:
  // "warn,project::thelib=debug" enables debug under project::thelib but drops info for
  // project::app, and an unreadable spec acts as info.
  const Case cases[] = {
      {"info", Level::Debug, "project::commands::command_router", false},
      {"info", Level::Info, "project", true},
      {"debug", Level::Debug, "project::commands::command_router", true},
      {"not a level", Level::Debug, "project", false},  // invalid: behaves as info
      {"not a level", Level::Info, "project", true},
      {"warn,project::thelib=debug", Level::Debug, "project::thelib::shell", true},
      {"warn,project::thelib=debug", Level::Info, "project::app", false},
      {"off", Level::Error, "project", false},
  };
  for (const auto& c : cases) {
    LoggerInDir logger(c.spec);
    EXPECT_EQ(thelib::logger::enabled(c.level, c.target), c.enabled) << c.spec << " " << c.target;
  }
}

TEST(Logger, DisabledRecordIsNotFormatted) {
  LoggerInDir logger("info");
  int formatted = 0;
  struct Counting {
    int* n;
  };
  auto touch = [&] { return ++formatted; };
  // touch() stays unevaluated here, so the level check happens before the arguments are computed.
  LOG_DEBUG("project", "{}", touch());
  EXPECT_EQ(formatted, 0);
  LOG_INFO("project", "{}", touch());
  EXPECT_EQ(formatted, 1);
}

TEST(Logger, FolderAndFilesArePrivate) {
  LoggerInDir logger("info");
  LOG_INFO("project", "x");
  struct stat st{};
  ASSERT_EQ(::stat(logger.logs().c_str(), &st), 0);
  // Masking with 0777 drops the file-type bits so only the permission bits are compared.
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  ASSERT_EQ(::stat(log_files(logger.logs())[0].c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST(Logger, ControlCharactersCannotForgeLines) {
  LoggerInDir logger("info");
  // The message's newline, carriage return and 0x01 are written as escapes, so the record stays
  // one line and no second timestamped record appears.
  LOG_INFO("project", "CALL ACTION: params: {}", "x\n2024-01-01 00:00:00 +00:00 ERROR project: forged\r\x01");
  std::string text = qmtest::read_file(log_files(logger.logs())[0]);
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 1);
  EXPECT_NE(text.find("x\\n2024-01-01"), std::string::npos);
  EXPECT_NE(text.find("\\r\\x01"), std::string::npos);
}

TEST(Logger, NewRunNeverTruncatesAnExistingFile) {
  qmtest::TempDir dir;
  // Setup runs three times with no reset in between, yet three separate files remain, each holding
  // its own run's line.
  for (int run = 0; run < 3; ++run) {
    ASSERT_TRUE(thelib::logger::setup_logger_in(dir / "logs", "info").ok());
    LOG_INFO("project", "run {}", run);
  }
  thelib::logger::reset_logger();
  auto files = log_files(dir / "logs");
  ASSERT_EQ(files.size(), 3u);
  std::string all;
  for (const auto& f : files) all += qmtest::read_file(f);
  for (int run = 0; run < 3; ++run) EXPECT_NE(all.find("run " + std::to_string(run)), std::string::npos);
}

TEST(Logger, RotatesPastFiveMebibytesAndKeepsFiveFiles) {
  LoggerInDir logger("info");
  std::ofstream(logger.logs() / "other.txt") << "kept";
  const std::string chunk(256 * 1024, 'x');
  // 126 chunks of 256 KiB make 31.5 MiB, about 6.3 files of 5 MiB, so older files must be dropped
  // to leave five; other.txt has no "app_r" prefix and survives.
  for (int i = 0; i < 6 * 21; ++i) LOG_INFO("project", "{}", chunk);  // a little over 6 files' worth
  auto files = log_files(logger.logs());
  EXPECT_EQ(files.size(), 5u);
  // A file may pass the limit by the one write that crossed it, plus its line prefix.
  for (const auto& f : files) EXPECT_LE(fs::file_size(f), thelib::logger::kRotateBytes + chunk.size() + 200);
  EXPECT_TRUE(fs::exists(logger.logs() / "other.txt"));
}

TEST(Logger, NoLoggerNoSink) {
  thelib::logger::reset_logger();
  // After a reset even Error is disabled.
  EXPECT_FALSE(thelib::logger::enabled(Level::Error, "project"));
}

}  // namespace
