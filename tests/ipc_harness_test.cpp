/*
 * Runs the IPC harness program as a child process and checks its contract from outside. A plain
 * call answers on standard output and exits 0. A refused or unknown call exits 1 and leaves its
 * reason as the last standard-error line, after the startup log lines. Settings written by one run
 * are read back by a later run, and batch mode answers each input line with one JSON object.
 */
#include <filesystem>

#include <gtest/gtest.h>

#include "test_env.h"

namespace {
namespace fs = std::filesystem;

qmtest::Run ipc(std::vector<std::string> args, std::string_view input = {}) {
  args.insert(args.begin(), qmtest::binary("quillmarsh-ipc"));
  return qmtest::run(args, input);
}

// Drops trailing newlines, then keeps what follows the last remaining one, e.g. "a\nb\n\n" gives
// "b"; text with no newline comes back whole.
std::string last_line(const std::string& text) {
  std::string t = text;
  while (!t.empty() && t.back() == '\n') t.pop_back();
  auto pos = t.rfind('\n');
  return pos == std::string::npos ? t : t.substr(pos + 1);
}

TEST(IpcHarness, AnswersOnStandardOutputAndRejectsOnStandardError) {
  auto dev = ipc({"action_call", "is.dev", "{}"});
  EXPECT_EQ(dev.code, 0);
  EXPECT_EQ(dev.out, "false\n");
  auto unknown = ipc({"action_call", "foo.bar", "{}"});
  EXPECT_EQ(unknown.code, 1);
  EXPECT_EQ(last_line(unknown.err), "Unknown command: foo.bar");
  auto shell = ipc({"file_function_command_invoke", "shell.ls", "{}"});
  EXPECT_EQ(shell.code, 1);
  EXPECT_EQ(last_line(shell.err), "shell command is not allowed");
}

TEST(IpcHarness, SettingsSurviveAcrossProcesses) {
  // Clears stored settings first so the written file holds only this call's values.
  fs::remove_all(qmtest::app_data_dir() / "settings");
  auto set = ipc({"config_call", "ui", "set", R"({"b":1,"a":[true]})"});
  ASSERT_EQ(set.code, 0) << set.err;
  // The stored file is pretty-printed with two-space indent and sorted keys, while get_all below
  // answers compact on one line.
  EXPECT_EQ(qmtest::read_file(qmtest::app_data_dir() / "settings" / "user" / "ui.json"),
            "{\n  \"a\": [\n    true\n  ],\n  \"b\": 1\n}");
  auto get = ipc({"config_call", "ui", "get_all", "{}"});
  EXPECT_EQ(get.out, "{\"a\":[true],\"b\":1}\n");
}

TEST(IpcHarness, BatchRunsCallsInOneProcess) {
  auto r = ipc({"batch"}, "[\"action_call\",\"is.dev\",\"{}\"]\n[\"action_call\",\"foo.bar\",\"{}\"]\nnot json\n"
                          "[\"config_call\",\"x\",\"get\",\"[]\"]\n");
  // A bad line or a failing call gets an {"err":...} reply and the run goes on, so the process
  // still exits 0; a success wraps the answer text, here "false", as a string.
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(r.out,
            "{\"ok\":\"false\"}\n{\"err\":\"Unknown command: foo.bar\"}\n"
            "{\"err\":\"a batch line is a JSON array [channel, args...]\"}\n{\"err\":\"Invalid scope: x\"}\n");
}

TEST(IpcHarness, StartupLogsVersionAndPlatform) {
  auto r = ipc({"action_call", "is.dev", "{}"});
  EXPECT_NE(r.err.find("INFO [project] main start"), std::string::npos);
  EXPECT_NE(r.err.find("INFO [project] Platform: "), std::string::npos);
  EXPECT_NE(r.err.find("INFO [project] App version: 0.7.3"), std::string::npos);
}

}  // namespace
