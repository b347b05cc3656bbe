/*
 * Tests the window event handler and the `/proc` stat line parser. The first test spawns `sh`,
 * which starts a background `sleep` and reports its id through a pipe. It then checks that a close
 * request kills nothing, and that a destroy event sends SIGKILL to the direct child only, reading
 * the handler's log lines through `LogCapture`. The second test runs a table of stat lines through
 * `parse_proc_stat`.
 */
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "main/window_events.h"
#include "test_env.h"

extern char** environ;

namespace {
using thelib::logger::Level;

// Starts `sh` as a direct child that starts `sleep` (a grandchild) and prints its id.
pid_t start_child_with_grandchild(pid_t& grandchild) {
  int fds[2];
  // With O_CLOEXEC the original pipe ends close at exec; only the dup2 copy on standard output
  // reaches `sh` and `sleep`.
  EXPECT_EQ(::pipe2(fds, O_CLOEXEC), 0);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
  // `$!` is the id of the background `sleep`; `wait` keeps `sh` alive as long as `sleep` runs.
  const char* argv[] = {"sh", "-c", "sleep 60 & echo $!; wait", nullptr};
  pid_t pid = 0;
  EXPECT_EQ(::posix_spawnp(&pid, "sh", &actions, nullptr, const_cast<char**>(argv), environ), 0);
  posix_spawn_file_actions_destroy(&actions);
  ::close(fds[1]);
  // Reading stops at the newline, not at end of file, because the background `sleep` keeps the
  // write end open for 60 seconds.
  std::string line;
  char c;
  while (::read(fds[0], &c, 1) == 1 && c != '\n') line += c;
  ::close(fds[0]);
  // `stoi` throws if nothing was read, for example when the spawn failed.
  grandchild = std::stoi(line);
  return pid;
}

TEST(WindowEvents, DestroyingTheWindowKillsDirectChildrenOnly) {
  qmtest::LogCapture log("info");
  pid_t grandchild = 0;
  const pid_t child = start_child_with_grandchild(grandchild);

  entry::handle_window_event("main", entry::WindowEvent::CloseRequested);
  // Signal 0 only checks that the process still exists.
  EXPECT_EQ(::kill(child, 0), 0) << "a close request alone kills nothing";
  EXPECT_FALSE(log.contains(Level::Info, "Closing app"));

  entry::handle_window_event("main", entry::WindowEvent::Destroyed);
  int status = 0;
  // This process is the child's parent, so `waitpid` reaps it and yields its exit status.
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
  EXPECT_TRUE(log.contains(Level::Info, "Closing app, kill all child processes..."));
  EXPECT_TRUE(log.contains(Level::Info, "Current process id: " + std::to_string(::getpid())));
  EXPECT_EQ(log.count(Level::Info, "Killed child process: " + std::to_string(child) + ", sh"), 1);
  // Counting the bare prefix proves exactly one process was killed, so the grandchild was left
  // alone.
  EXPECT_EQ(log.count(Level::Info, "Killed child process: "), 1);

  EXPECT_EQ(::kill(grandchild, 0), 0) << "the grandchild keeps running";
  ::kill(grandchild, SIGKILL);
}

TEST(WindowEvents, ProcStatLines) {
  struct Case {
    const char* line;
    bool ok;
    pid_t pid, parent;
    const char* name;
  };
  // The name runs from the first '(' to the last ')', so "a b) (c)" survives intact and "()" gives
  // an empty name; a non-numeric id, missing parentheses or nothing after the name fail.
  const Case cases[] = {
      {"42 (sleep) S 7 42 42 0 -1", true, 42, 7, "sleep"},
      {"43 (a b) (c)) R 1 0", true, 43, 1, "a b) (c)"},
      {"44 () Z 9 0", true, 44, 9, ""},
      {"x (y) S 1", false, 0, 0, ""},
      {"45 sleep S 1", false, 0, 0, ""},
      {"46 (z)", false, 0, 0, ""},
  };
  for (const Case& c : cases) {
    entry::ProcessEntry entry;
    ASSERT_EQ(entry::parse_proc_stat(c.line, entry), c.ok) << c.line;
    // The entry's fields are not compared after a failed parse.
    if (!c.ok) continue;
    EXPECT_EQ(entry.pid, c.pid);
    EXPECT_EQ(entry.parent, c.parent);
    EXPECT_EQ(entry.name, c.name);
  }
}

}  // namespace
