/*
 * Tests the entry layer's routing of actions, commands and invoke calls, and the task runtime
 * behind it. Actions are looked up by their exact, case-sensitive name, and only after their
 * parameters parse. The command caller refuses the shell family before any parsing. The invoke
 * handler returns true only for commands it claims and sends every answer through its callback.
 * The runtime tests show that tasks run side by side, that a throwing task does not stop later
 * ones, and that a worker that cannot start yields an error answer.
 */
#include <chrono>
#include <future>
#include <latch>

#include <gtest/gtest.h>

#include "main/actions.h"
#include "main/command_caller.h"
#include "main/invoke_handler.h"
#include "test_env.h"
#include "thelib/runtime.h"

namespace {
using thelib::logger::Level;

// A failure becomes its error text with ERR: in front, so "Unknown command: foo.bar" reads
// "ERR:Unknown command: foo.bar" and both kinds of outcome compare against one expected string.
std::string outcome(const thelib::Result<std::string>& r) { return r ? *r : "ERR:" + r.error(); }

TEST(Actions, OwnActionsAndRouting) {
  // Names must match exactly: IS.DEV is unknown though is.dev answers. Each known action replies
  // with JSON text, such as "ok" (quotes included) for the two load actions.
  const std::tuple<const char*, const char*, const char*> cases[] = {
      {"is.dev", "{}", "false"},
      {"open.dev_tools", "{}", "{}"},
      {"log.info", R"({"a":1})", "{}"},
      {"log.error", "[]", "{}"},
      {"load.tools", "{}", "\"ok\""},
      {"load.file.functions", "{}", "\"ok\""},
      {"foo.bar", "{}", "ERR:Unknown command: foo.bar"},
      {"IS.DEV", "{}", "ERR:Unknown command: IS.DEV"},
  };
  for (const auto& [action, params, expected] : cases)
    EXPECT_EQ(outcome(entry::actions::route(action, params)), expected) << action;
}

TEST(Actions, ParametersAreParsedBeforeAnyActionIsRecognised) {
  // Even the known action is.dev fails on unparsable or empty parameters, which shows that parsing
  // comes before the name lookup.
  for (const char* params : {"{bad", ""}) {
    std::string got = outcome(entry::actions::route("is.dev", params));
    EXPECT_EQ(got.rfind("ERR:Failed to unpack action_params: ", 0), 0u) << got;
  }
}

TEST(Actions, LogActionsWriteTheParametersInDebugNotation) {
  qmtest::LogCapture log("info");
  EXPECT_EQ(outcome(entry::actions::route("log.error", R"({"k":"v"})")), "{}");
  // The logged form names each value's kind (Object, String) rather than echoing the JSON as
  // received.
  EXPECT_TRUE(log.contains(Level::Error, R"(log.error: Object {"k": String("v")})"));
  EXPECT_EQ(outcome(entry::actions::route("foo.bar", "{}")), "ERR:Unknown command: foo.bar");
  // A failed action leaves two error lines, one naming the action and one that also repeats the
  // parameters.
  EXPECT_TRUE(log.contains(Level::Error, "Failed do action `foo.bar`: Unknown command: foo.bar"));
  EXPECT_TRUE(log.contains(Level::Error, "Failed to call action: foo.bar, params: {}, error: Unknown command: foo.bar"));
}

TEST(CommandCaller, GuardsTheShellFamily) {
  const std::tuple<const char*, const char*, const char*> cases[] = {
      {"shell.ls", "{}", "ERR:shell command is not allowed"},
      {"shell.ls", "{bad", "ERR:shell command is not allowed"},  // refused before parsing
      {"", "{bad", "ERR:file function's command caller name is empty"},
      {"shell", "{}", "ERR:Unknown command: shell"},
      {"Shell.ls", "{}", "ERR:Unknown command: Shell.ls"},
      {"foo.bar", "{}", "ERR:Unknown command: foo.bar"},
  };
  for (const auto& [command, params, expected] : cases)
    EXPECT_EQ(outcome(entry::command_caller::call_command(command, params)), expected) << command;
  // Outside the shell family, parameters are parsed before the name is looked up, so bad JSON wins
  // over the unknown-command error.
  std::string bad = outcome(entry::command_caller::call_command("foo.bar", "{bad"));
  EXPECT_EQ(bad.rfind("ERR:Failed to unpack command_params: ", 0), 0u) << bad;
}

TEST(InvokeHandler, AnswersOnlyTheThreeCommands) {
  std::promise<thelib::Result<std::string>> p;
  // An unclaimed name gives false; config_cal differs from config_call by one letter.
  EXPECT_FALSE(entry::app_invoke_handler("config_cal", nlohmann::json::object(), [](auto) {}));
  EXPECT_TRUE(entry::app_invoke_handler("action_call", {{"action", "is.dev"}, {"params", "{}"}},
                                        [&](thelib::Result<std::string> r) { p.set_value(std::move(r)); }));
  // The future blocks until the callback has fired, whichever thread it runs on.
  EXPECT_EQ(outcome(p.get_future().get()), "false");
  std::string missing;
  EXPECT_TRUE(entry::app_invoke_handler("config_call", {{"scope", "ui"}, {"action", "get_all"}},
                                        [&](thelib::Result<std::string> r) { missing = outcome(r); }));
  // A missing key is answered through the callback, while the handler still returns true because
  // it claimed the command.
  EXPECT_EQ(missing, "ERR:" + entry::missing_argument_text("config_call", "params"));
}

TEST(Runtime, SlowTaskDoesNotDelayQuickOne) {
  std::latch release(1);
  std::promise<void> slow_done, quick_done;
  ASSERT_TRUE(thelib::runtime::spawn([&] {
    release.wait();
    slow_done.set_value();
  }));
  ASSERT_TRUE(thelib::runtime::spawn([&] { quick_done.set_value(); }));
  // The quick task finishes while the slow one still waits; a pool of one would deadlock here.
  EXPECT_EQ(quick_done.get_future().wait_for(std::chrono::seconds(30)), std::future_status::ready);
  // Releasing only after the check, then waiting for the slow task, keeps it from running past the
  // locals it references.
  release.count_down();
  slow_done.get_future().wait();
}

TEST(Runtime, ExceptionInTaskIsCaught) {
  std::promise<void> after;
  ASSERT_TRUE(thelib::runtime::spawn([] { throw std::runtime_error("boom"); }));
  // If the exception escaped and ended the worker or the process, this second task would never set
  // the promise.
  ASSERT_TRUE(thelib::runtime::spawn([&] { after.set_value(); }));
  EXPECT_EQ(after.get_future().wait_for(std::chrono::seconds(30)), std::future_status::ready);
}

// With no room for another thread's stack, a call that needs a new worker fails with the
// system's text instead of ending the process.
TEST(Runtime, ThreadStartFailureFailsTheCall) {
  auto answered = qmtest::answers_when_no_thread_starts([] {
    std::string answer;
    entry::app_invoke_handler("action_call", {{"action", "is.dev"}, {"params", "{}"}},
                              [&answer](thelib::Result<std::string> r) { answer = r.ok() ? *r : r.error(); });
    return answer;
  });
  // An empty result means the check could not be set up in this process, and the test is skipped.
  if (!answered) GTEST_SKIP() << "workers of earlier tests in this process";
  EXPECT_TRUE(*answered);
}

}  // namespace
