#include <gtest/gtest.h>

#include "test_env.h"
#include "thelib/platform/shell.h"
#include "thelib/text/strings.h"

namespace {
using thelib::shell::exec_command;

std::string outcome(const thelib::Result<std::string>& r) { return r ? *r : "ERR:" + r.error(); }

TEST(ExecCommand, CapturesTrimsAndDecodes) {
  struct Case {
    const char* script;
    const char* expected;
  };
  const Case cases[] = {
      {"echo oops >&2; echo fine", "fine"},                      // error output of a success is dropped
      {"exit 1", "ERR:"},                                         // a failure with no error output
      {"echo out; echo ' bad news ' >&2; exit 3", "ERR:bad news"},
      {"printf '\\n  a\\n b  \\n\\n'", "a\n b"},                  // inner line breaks stay
      {"printf 'a\\377b'", "a\xEF\xBF\xBD" "b"},
      {"printf '\\302\\240x\\342\\200\\203'", "x"},              // U+00A0 and U+2003 are white space
      {"kill -9 $$", "ERR:"},
  };
  for (const auto& c : cases) EXPECT_EQ(outcome(exec_command("/bin/sh", {"-c", c.script})), c.expected) << c.script;
}

TEST(ExecCommand, ArgumentsReachTheProgramUnchanged) {
  EXPECT_EQ(outcome(exec_command("printf", {"%s|", "a b", "$HOME", "*"})), "a b|$HOME|*|");
}

TEST(ExecCommand, MissingProgramFailsWithTheSystemText) {
  EXPECT_EQ(outcome(exec_command("quillmarsh-no-such-program", {})), "ERR:No such file or directory (os error 2)");
  EXPECT_EQ(outcome(exec_command("/nonexistent/tool", {})), "ERR:No such file or directory (os error 2)");
}

TEST(ExecCommand, GrandchildHoldingThePipesDoesNotHang) {
  // The grandchild keeps stdout and stderr open for a minute after its parent has exited.
  auto r = exec_command("/bin/sh", {"-c", "(sleep 60 &) ; echo done"});
  EXPECT_EQ(outcome(r), "done");
}

TEST(ExecCommand, LargeOutputOnBothPipes) {
  auto r = exec_command("/bin/sh", {"-c", "head -c 300000 /dev/zero | tr '\\0' a; head -c 300000 /dev/zero >&2"});
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r->size(), 300000u);
}

}  // namespace

namespace {

TEST(Utf8, LossyDecodingReplacesEachMaximalBadSubpart) {
  const std::pair<std::string, std::string> cases[] = {
      {"abc", "abc"},
      {"\xC3\xA9", "\xC3\xA9"},
      {"a\xFF" "b", "a\xEF\xBF\xBD" "b"},
      {"\xE2\x82", "\xEF\xBF\xBD"},                        // truncated: one replacement
      {"\xE2\x82" "A", "\xEF\xBF\xBD" "A"},
      {"\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // a surrogate: three
      {"\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},
      {"\xC0\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD"},
  };
  for (const auto& [in, out] : cases) {
    EXPECT_EQ(thelib::utf8_lossy(in), out);
    EXPECT_EQ(thelib::is_valid_utf8(in), in == out);
  }
}

}  // namespace
