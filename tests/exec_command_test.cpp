#include <signal.h>
#include <sys/wait.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <fstream>
#include <string>
#include <string_view>
#include <thread>

#include <gtest/gtest.h>

#include "test_env.h"
#include "thelib/platform/process.h"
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

// Whether the process has ended (gone, or a zombie left to its new parent), waiting a while for
// a signal just sent to take effect.
bool ended(pid_t pid) {
  for (int i = 0; i < 200; ++i) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string pid_text, name, state;
    if (!(stat >> pid_text >> name >> state) || state == "Z") return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

TEST(ProcessRun, StopsEndTheChildOrItsWholeGroupAndReapIt) {
  using thelib::process::Stopped;
  // The script prints the process id of a program it leaves running in its group, then hangs.
  const std::string hang = "sleep 600 & echo $!; exec sleep 600";
  const struct {
    const char* name;
    std::string script;
    std::chrono::milliseconds time_limit;
    std::size_t max_output;
    bool stop_group;
    Stopped stopped;
    bool grandchild_ends;
  } cases[] = {
      {"time limit, group", hang, std::chrono::milliseconds(200), SIZE_MAX, true, Stopped::time_limit, true},
      {"time limit, child alone", hang, std::chrono::milliseconds(200), SIZE_MAX, false, Stopped::time_limit, false},
      {"output limit", "sleep 600 & echo $!; head -c 100000 /dev/zero; exec sleep 600", std::chrono::milliseconds(0), 1000,
       true, Stopped::output_limit, true},
  };
  for (const auto& c : cases) {
    auto done = thelib::process::run({.launch = {.program = "/bin/sh", .arguments = {"-c", c.script}, .new_session = true},
                                      .time_limit = c.time_limit,
                                      .stop_group = c.stop_group,
                                      .max_output = c.max_output});
    ASSERT_TRUE(done.ok()) << c.name << ": " << done.error();
    EXPECT_EQ(done->stopped, c.stopped) << c.name;
    EXPECT_TRUE(WIFSIGNALED(done->status) && WTERMSIG(done->status) == SIGKILL) << c.name;
    const pid_t grandchild = std::stoi(done->out);
    EXPECT_EQ(ended(grandchild), c.grandchild_ends) << c.name;
    ::kill(grandchild, SIGKILL);
  }
}

TEST(ProcessRun, InputReachesTheChildWhileItsOutputIsRead) {
  // Larger than both pipe buffers: each side blocks unless the other is served at the same time.
  const std::string input(1 << 20, 'x');
  auto done = thelib::process::run({.launch = {.program = "/bin/sh", .arguments = {"-c", "cat; exit 3"}},
                                    .input = input});
  ASSERT_TRUE(done.ok()) << done.error();
  EXPECT_EQ(done->out, input);
  EXPECT_EQ(done->stopped, thelib::process::Stopped::no);
  EXPECT_TRUE(WIFEXITED(done->status) && WEXITSTATUS(done->status) == 3);
}

// The most resident memory the process has held so far (its VmHWM) once it runs `name`, in bytes;
// 0 before (a child that has not yet executed its program still shares this process's memory)
// and once it has ended.
std::uint64_t resident_high_water(pid_t pid, std::string_view name) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string key, value;
  if (!(status >> key >> value) || key != "Name:" || value != name) return 0;
  while (status >> key) {
    if (key == "VmHWM:") {
      std::uint64_t kib = 0;
      status >> kib;
      return kib * 1024;
    }
    status.ignore(SIZE_MAX, '\n');
  }
  return 0;
}

TEST(ProcessRun, AWatchedChildIsStoppedWithinAFewStepsOfItsBudget) {
  constexpr std::uint64_t kMiB = 1 << 20, kBudget = 16 * kMiB, kStep = 2 * kMiB;
  // Grows by a step, every byte written, with a pause after each, and writes nothing, so only the
  // watch's own looks see it. Looked at every 10 ms it is stopped a step past its budget, with
  // room for a watch held up for a few steps on a busy machine; looked at once a second it grows
  // by many steps past it.
  const std::string grows = "import time\nheld = []\nwhile True:\n    held.append(b'x' * " + std::to_string(kStep) +
                            ")\n    time.sleep(0.04)\n";
  // Seen from outside while it runs, so never more than the child held.
  std::atomic<bool> finished{false};
  std::uint64_t most = 0;
  std::thread sampler([&] {
    while (!finished) {
      for (pid_t pid : qmtest::children()) most = std::max(most, resident_high_water(pid, "python3"));
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  });
  auto done = thelib::process::run(
      {.launch = {.program = "/usr/bin/python3", .arguments = {"-I", "-S", "-c", grows}}, .max_resident = kBudget});
  finished = true;
  sampler.join();
  ASSERT_TRUE(done.ok()) << done.error();
  EXPECT_EQ(done->stopped, thelib::process::Stopped::memory_limit);
  EXPECT_GT(most, 0u);
  EXPECT_LE(most, kBudget + 3 * kStep) << most / kMiB << " MiB at the most";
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
