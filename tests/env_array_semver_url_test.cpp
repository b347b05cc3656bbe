// The small router commands: machine facts, array element, version comparison, opening links.
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include <gtest/gtest.h>

#include "commands/command_router.h"
#include "test_env.h"
#include "thelib/platform/sys.h"

namespace fs = std::filesystem;
using commands::Json;
using commands::command_router::route;

namespace {

// Records a failure with EXPECT rather than ASSERT so a table loop keeps going, and gives null
// back then; on success it also checks that the status is ok.
Json content_of(const std::string& command, const Json& params) {
  auto r = route(command, params);
  EXPECT_TRUE(r.ok()) << command << ": " << r.error();
  if (!r.ok()) return nullptr;
  EXPECT_EQ(r->status, "ok");
  return r->content;
}

// On an unexpected success it prints the answer and returns "", which then fails the caller's
// comparison with the expected text.
std::string error_of(const std::string& command, const Json& params) {
  auto r = route(command, params);
  EXPECT_FALSE(r.ok()) << command << " answered " << (r.ok() ? r->to_json().dump() : "");
  return r.ok() ? "" : r.error();
}

}  // namespace

TEST(EnvCommands, AnswerTheMachineFacts) {
  // Each env command ignores its parameters, whatever their type: null, a string or an object.
  EXPECT_EQ(content_of("env.platform", nullptr), thelib::sys::kPlatform);
  EXPECT_EQ(content_of("env.arch", "ignored"), thelib::sys::kArch);
  EXPECT_EQ(content_of("env.is_debug", Json::object()), false);
  EXPECT_EQ(content_of("env.app_data_dir", nullptr), qmtest::app_data_dir().string());
  // home_dir must match HOME as this test process sees it.
  EXPECT_EQ(content_of("env.home_dir", nullptr), std::getenv("HOME"));
}

// A negative index counts from the end: -1 gives 30, -3 gives 10, and -4 falls before the start.
// INT64_MIN must also be out of range rather than wrap. Only JSON integers count: 1.0, "1", true,
// null, and 2^63, which no int64 holds, are refused.
TEST(ArrayGet, PicksOneElementOrSaysWhy) {
  const Json array = {10, 20, 30};
  struct Case {
    Json params;
    Json content;  // the element, when error is empty
    std::string error;
  };
  // array is checked before index: "abc" with no index fails on array, and a params array counts
  // as having no array key.
  const std::vector<Case> cases = {
      {{{"array", array}, {"index", 0}}, 10, ""},
      {{{"array", array}, {"index", -1}}, 30, ""},
      {{{"array", array}, {"index", -3}}, 10, ""},
      {{{"array", {1, nullptr}}, {"index", 1}}, nullptr, ""},
      {{{"array", array}, {"index", 3}}, nullptr, "Index out of range"},
      {{{"array", array}, {"index", -4}}, nullptr, "Index out of range"},
      {{{"array", array}, {"index", INT64_MIN}}, nullptr, "Index out of range"},
      {{{"array", Json::array()}, {"index", 0}}, nullptr, "Index out of range"},
      {{{"array", array}, {"index", 1.0}}, nullptr, "`index` must be an integer"},
      {{{"array", array}, {"index", "1"}}, nullptr, "`index` must be an integer"},
      {{{"array", array}, {"index", true}}, nullptr, "`index` must be an integer"},
      {{{"array", array}, {"index", nullptr}}, nullptr, "`index` must be an integer"},
      {{{"array", array}, {"index", std::uint64_t{9223372036854775808u}}}, nullptr, "`index` must be an integer"},
      {{{"array", array}}, nullptr, "`index` is required"},
      {{{"array", nullptr}, {"index", 0}}, nullptr, "`array` must be an array"},
      {{{"array", "abc"}}, nullptr, "`array` must be an array"},
      {{{"index", 0}}, nullptr, "`array` is required"},
      {Json::array({1, 2}), nullptr, "`array` is required"},
  };
  for (const auto& c : cases) {
    // Tags every failure with the case's parameters, since all cases share one EXPECT line.
    SCOPED_TRACE(c.params.dump());
    if (c.error.empty()) {
      EXPECT_EQ(content_of("array.get", c.params), c.content);
    }
    else EXPECT_EQ(error_of("array.get", c.params), c.error);
  }
}

// A missing patch counts as 0, so "2.0" <= "2.0.0" holds and "2.0" = "2.0.1" does not; parts
// compare as numbers, so 10 beats 9. Errors follow key order: version1, version2, operator, then
// the operator's name, then the version text.
TEST(SemverCompare, ChecksKeysInOrderThenCompares) {
  struct Case {
    Json params;
    Json content;
    std::string error;
  };
  const std::vector<Case> cases = {
      {{{"version1", "1.10.0"}, {"version2", "1.9.2"}, {"operator", ">"}}, true, ""},
      {{{"version1", "2.0"}, {"version2", "2.0.0"}, {"operator", "<="}}, true, ""},
      {{{"version1", "2.0"}, {"version2", "2.0.1"}, {"operator", "="}}, false, ""},
      {Json::object(), nullptr, "`version1` is required"},
      {{{"version1", nullptr}}, nullptr, "`version1` must be a string"},
      {{{"version1", "1.0"}}, nullptr, "`version2` is required"},
      {{{"version1", "1.0"}, {"version2", 2}}, nullptr, "`version2` must be a string"},
      {{{"version1", "1.0"}, {"version2", "2.0"}}, nullptr, "`operator` is required"},
      {{{"version1", "1.0"}, {"version2", "2.0"}, {"operator", false}}, nullptr, "`operator` must be a string"},
      {{{"version1", "1.0"}, {"version2", "2.0"}, {"operator", "~"}}, nullptr, "Invalid operator"},
      {{{"version1", "one"}, {"version2", "2.0"}, {"operator", ">"}}, nullptr, "Invalid version format"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.params.dump());
    if (c.error.empty()) {
      EXPECT_EQ(content_of("semver.compare", c.params), c.content);
    }
    else EXPECT_EQ(error_of("semver.compare", c.params), c.error);
  }
}

// A desktop handler of our own, registered in the test's data and config folders: it writes
// the URI it was started with to a file.
class UrlOpen : public ::testing::Test {
 protected:
  // Registers the script as the default application for the qmtest scheme and for text/plain,
  // through a desktop entry under XDG_DATA_HOME and mimeapps.list under HOME/.config.
  void SetUp() override {
    const fs::path data = std::getenv("XDG_DATA_HOME");
    const fs::path config = fs::path(std::getenv("HOME")) / ".config";
    // The script writes $1 to a temporary name and renames it, so .out appears only once complete
    // and the reader never sees a half-written argument.
    handler_ = tmp_.write("handler.sh", "#!/bin/sh\nprintf '%s' \"$1\" > \"$0.tmp\" && mv \"$0.tmp\" \"$0.out\"\n");
    // owner_all makes the script executable.
    fs::permissions(handler_, fs::perms::owner_all);
    fs::create_directories(data / "applications");
    std::ofstream(data / "applications/qmtest-handler.desktop")
        << "[Desktop Entry]\nType=Application\nName=qmtest\nExec=" << handler_.string()
        << " %u\nMimeType=x-scheme-handler/qmtest;text/plain;\n";
    fs::create_directories(config);
    std::ofstream(config / "mimeapps.list")
        << "[Default Applications]\nx-scheme-handler/qmtest=qmtest-handler.desktop\n"
           "text/plain=qmtest-handler.desktop\n";
  }
  // The argument the handler got; waits for the handler process, which runs on its own.
  std::string handler_argument() {
    const fs::path out = handler_.string() + ".out";
    // Polls at most 500 times 20 ms, about ten seconds, since the handler runs apart from this
    // process.
    for (int i = 0; i < 500 && !fs::exists(out); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    return qmtest::read_file(out);
  }

  qmtest::TempDir tmp_;
  fs::path handler_;
};

TEST_F(UrlOpen, OpensALinkWithTheDefaultHandler) {
  // The answer's content echoes the URL; message and output_paths are empty.
  auto r = route("url.open", {{"url", "qmtest://hello/world"}});
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(r->to_json(), (Json{{"status", "ok"}, {"message", ""}, {"output_paths", Json::array()},
                                {"content", "qmtest://hello/world"}}));
  EXPECT_EQ(handler_argument(), "qmtest://hello/world");
}

TEST_F(UrlOpen, PassesAPathThatLooksLikeAnOptionAsAFileUri) {
  const fs::path file = tmp_.write("-rf.txt", "plain text\n");
  const fs::path old_cwd = fs::current_path();
  // The relative name resolves against the working folder, which is restored before any ASSERT can
  // end the test.
  fs::current_path(tmp_.path());
  auto r = route("url.open", {{"url", "-rf.txt"}});
  fs::current_path(old_cwd);
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(r->content, "-rf.txt");
  // GIO hands a local file to the handler as an absolute path or a file URI; neither reads as an option.
  const std::string argument = handler_argument();
  EXPECT_TRUE(argument == file.string() || argument == "file://" + file.string()) << argument;
}

TEST_F(UrlOpen, RefusesBadParametersAndReportsLaunchFailures) {
  // Parameter errors come in order: missing, not a string, empty.
  EXPECT_EQ(error_of("url.open", Json::object()), "`url` is required");
  EXPECT_EQ(error_of("url.open", {{"url", 5}}), "`url` must be a string");
  EXPECT_EQ(error_of("url.open", {{"url", ""}}), "`url` must not be empty");
  // LogCapture collects log lines during its lifetime, so the launch failure can be checked as
  // logged at Error level with the same text.
  qmtest::LogCapture log;
  const std::string error = error_of("url.open", {{"url", "qmtest-nohandler://x"}});
  // rfind at 0 tests that the error begins with the prefix; the system's detail after it varies.
  EXPECT_EQ(error.rfind("Failed to open \"qmtest-nohandler://x\": ", 0), 0u) << error;
  EXPECT_TRUE(log.contains(thelib::logger::Level::Error, error));
  // With no handler for the scheme, the script must not have run.
  EXPECT_FALSE(fs::exists(handler_.string() + ".out"));
}
