/*
 * Tests the shell bridge, which routes commands from a window to the core and to built-in plugin
 * handlers. FakeBackend stands in for the windowing layer: it runs posted work at once and records
 * events, dialogs and restarts. BridgeTest builds the app context and bridge, starts the assembled
 * app, and turns each asynchronous answer into "ok:<json>" or "err:<message>". Other tests cover
 * dialog option parsing, the setup hook, the app context, version parsing, drop payloads and
 * detached restarts. The last test, with QueuedBackend, checks that answers arrive only when the
 * test runs the queued UI work.
 */
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <future>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>

#include "main/compose.h"
#include "shell/app.h"
#include "shell/bridge.h"
#include "test_env.h"
#include "thelib/platform/process.h"
#include "thelib/platform/sys.h"

namespace {
using shell::Json;

// Answers on the calling thread; records what the bridge asked of it.
class FakeBackend : public shell::Backend {
 public:
  // Running fn at once on the caller's thread means answers arrive before invoke returns when this
  // backend is used.
  void post(std::function<void()> fn) override { fn(); }
  void emit(const std::string& event, const Json& payload) override { events.push_back({event, payload}); }
  void show_dialog(const shell::DialogOptions& options, shell::Respond respond) override {
    dialogs.push_back(options);
    // Every dialog answers the same fixed path, so results are predictable.
    respond(Json("/picked/file.txt"));
  }
  // Only records the program. It returns an empty Status and starts nothing.
  thelib::Status restart(const std::string& program) override {
    restarts.push_back(program);
    return {};
  }
  std::vector<std::pair<std::string, Json>> events;
  std::vector<shell::DialogOptions> dialogs;
  std::vector<std::string> restarts;
};

class BridgeTest : public ::testing::Test {
 protected:
  // backend_ and context_ are declared before bridge_, so they are built first and the bridge gets
  // references to finished objects.
  BridgeTest() : context_(*shell::build_app_context()), bridge_(backend_, context_, "test-shell", entry::app_invoke_handler) {
    shell::App app{context_, bridge_};
    EXPECT_TRUE(entry::assemble_app().start(app));
  }

  // "ok:<json>" or "err:<message>"
  std::string call(const std::string& command, const Json& args = Json::object()) {
    // future.get() blocks until the answer callback fires. With FakeBackend that happens inside
    // invoke, so get() does not wait.
    std::promise<shell::Answer> promise;
    auto future = promise.get_future();
    bridge_.invoke("main", command, args, [&promise](shell::Answer a) { promise.set_value(std::move(a)); });
    shell::Answer answer = future.get();
    return answer ? "ok:" + answer->dump() : "err:" + answer.error();
  }

  FakeBackend backend_;
  shell::AppContext context_;
  shell::Bridge bridge_;
};

TEST_F(BridgeTest, CommandsAndTheirAnswers) {
  // Commands not granted to "main" are refused with the window named. Updater and menu commands
  // are unavailable. A missing or mistyped argument is reported with both the argument and the
  // command.
  const std::tuple<const char*, Json, std::string> cases[] = {
      // The core's replies stay texts holding JSON; the page parses them.
      {"action_call", {{"action", "is.dev"}, {"params", "{}"}}, R"(ok:"false")"},
      {"config_call", {{"scope", "nope"}, {"action", "get_all"}, {"params", "{}"}}, "err:Invalid scope: nope"},
      {"action_call", {{"action", "is.dev"}}, "err:invalid args `params` for command `action_call`: a text is required"},
      {"no_such_command", Json::object(), "err:Command no_such_command not found"},
      {"plugin:app|version", Json::object(), R"(ok:"0.7.3")"},
      {"plugin:app|name", Json::object(), R"(ok:"Quillmarsh")"},
      {"plugin:app|shell_version", Json::object(), R"(ok:"test-shell")"},
      {"plugin:os|platform", Json::object(), std::string("ok:\"") + thelib::sys::kPlatform + "\""},
      {"plugin:dialog|message", {{"message", "hi"}}, R"(err:plugin:dialog|message not allowed on window "main")"},
      {"plugin:clipboard-manager|write_text", {{"text", "x"}}, R"(err:plugin:clipboard-manager|write_text not allowed on window "main")"},
      {"plugin:updater|check", Json::object(), "err:self-update is not available in this build"},
      {"plugin:updater|download_and_install", {{"rid", 1}}, "err:self-update is not available in this build"},
      {"plugin:menu|new", Json::object(), "err:plugin:menu|new is not available in this build"},
      {"plugin:resources|close", {{"rid", 7}}, "err:resource id 7 is invalid"},
      {"plugin:resources|close", Json::object(), "err:invalid args `rid` for command plugin:resources|close: an integer is required"},
      {"plugin:event|listen", Json::object(), "err:invalid args `event` for command plugin:event|listen: a non-empty text is required"},
      {"plugin:process|restart", Json::object(), "ok:null"},
  };
  for (const auto& [command, args, expected] : cases) {
    EXPECT_EQ(call(command, args), expected) << command;
  }
  // Without an installed update the restart starts the running program again.
  EXPECT_EQ(backend_.restarts, std::vector<std::string>{thelib::process::current_exe().value()});
}

TEST_F(BridgeTest, EventsGetListenerIdsAndEmitsReachThePage) {
  // Listener ids count up from 1 within one bridge. Unlisten and emit answer null, and only emit
  // reaches the backend.
  EXPECT_EQ(call("plugin:event|listen", {{"event", "drag-drop"}}), "ok:1");
  EXPECT_EQ(call("plugin:event|listen", {{"event", "drag-drop"}}), "ok:2");
  EXPECT_EQ(call("plugin:event|unlisten", {{"event", "drag-drop"}, {"eventId", 1}}), "ok:null");
  EXPECT_EQ(call("plugin:event|emit", {{"event", "ping"}, {"payload", {{"n", 1}}}}), "ok:null");
  ASSERT_EQ(backend_.events.size(), 1u);
  EXPECT_EQ(backend_.events[0].first, "ping");
  EXPECT_EQ(backend_.events[0].second, Json({{"n", 1}}));
}

TEST_F(BridgeTest, DialogOptionsReachTheBackend) {
  // The page uses camelCase keys such as defaultPath, which the bridge maps to the default_path
  // field.
  const Json args = {{"options",
                      {{"multiple", true},
                       {"directory", false},
                       {"title", "Pick"},
                       {"defaultPath", "/tmp"},
                       {"filters", {{{"name", "Images"}, {"extensions", {"png", "jpg"}}}}}}}};
  EXPECT_EQ(call("plugin:dialog|open", args), R"(ok:"/picked/file.txt")");
  // Save without options still yields a dialog whose save flag is set, as checked below.
  EXPECT_EQ(call("plugin:dialog|save", Json::object()), R"(ok:"/picked/file.txt")");
  ASSERT_EQ(backend_.dialogs.size(), 2u);
  const shell::DialogOptions& open = backend_.dialogs[0];
  EXPECT_FALSE(open.save);
  EXPECT_TRUE(open.multiple);
  EXPECT_EQ(open.title, "Pick");
  EXPECT_EQ(open.default_path, "/tmp");
  ASSERT_EQ(open.filters.size(), 1u);
  EXPECT_EQ(open.filters[0].extensions, (std::vector<std::string>{"png", "jpg"}));
  EXPECT_TRUE(backend_.dialogs[1].save);
}

TEST(DialogOptions, WrongTypesAreRefusedWithTheKey) {
  const std::pair<Json, std::string> cases[] = {
      {{{"options", {{"multiple", "yes"}}}}, "invalid dialog option `multiple`: a boolean expected"},
      {{{"options", {{"title", 3}}}}, "invalid dialog option `title`: a text expected"},
      {{{"options", {{"filters", "png"}}}}, "invalid dialog option `filters`: a list expected"},
      {{{"options", {{"filters", {{{"extensions", "png"}}}}}}}, "invalid dialog option `extensions`: a list of texts expected"},
      {{{"options", 5}}, "invalid dialog options: an object is required"},
  };
  for (const auto& [args, expected] : cases) {
    // The second argument becomes the save flag, as the defaults case passing true shows. Each
    // error names the offending key, including the nested "extensions".
    auto options = shell::parse_dialog_options(args, false);
    ASSERT_FALSE(options) << args.dump();
    EXPECT_EQ(options.error(), expected);
  }
  // Absent and null members take their defaults.
  auto defaults = shell::parse_dialog_options({{"options", {{"title", nullptr}, {"multiple", nullptr}}}}, true);
  ASSERT_TRUE(defaults);
  EXPECT_TRUE(defaults->save);
  EXPECT_FALSE(defaults->multiple);
  EXPECT_EQ(defaults->title, "");
}

TEST(SetupHook, StoresTheVersionAndRefusesABadUpdaterConfiguration) {
  qmtest::LogCapture log("info");
  FakeBackend backend;
  auto context = shell::build_app_context();
  ASSERT_TRUE(context);
  shell::Bridge bridge(backend, *context, "test-shell", entry::app_invoke_handler);
  shell::App app{*context, bridge};
  // A successful hook stores and logs the version and registers the updater plugin. Run again
  // after an endpoint is corrupted, it fails and quotes that endpoint.
  ASSERT_TRUE(entry::setup_hook(app));
  EXPECT_EQ(thelib::sys::get_app_version(), "0.7.3");
  EXPECT_TRUE(log.contains(thelib::logger::Level::Info, "App version: 0.7.3"));
  EXPECT_TRUE(bridge.has_plugin("updater"));

  context->plugins["updater"]["endpoints"] = Json::array({"not a url"});
  auto bad = entry::setup_hook(app);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error(), R"(invalid updater endpoint: "not a url")");
}

TEST(AppContext, DescribesTheOneWindow) {
  auto context = shell::build_app_context();
  ASSERT_TRUE(context);
  ASSERT_EQ(context->windows.size(), 1u);
  EXPECT_EQ(context->windows[0].label, "main");
  EXPECT_EQ(context->windows[0].title, "Quillmarsh");
  EXPECT_EQ(context->windows[0].page, "index.html");
  EXPECT_EQ(context->windows[0].width, 800);
  EXPECT_EQ(context->windows[0].height, 600);
  EXPECT_EQ(context->default_window_icon.size(), 4096u);
  const Json& updater = context->plugins["updater"];
  EXPECT_EQ(updater["endpoints"].size(), 1u);
  const std::string endpoint = updater["endpoints"][0];
  // Only the endpoint's ending is checked, so the host part can change freely.
  EXPECT_EQ(endpoint.substr(endpoint.size() - 16), "/latest/app.json");
#ifdef QUILLMARSH_USE_DEV_SERVER
  EXPECT_EQ(context->dev_url, "http://localhost:1420");
#else
  EXPECT_FALSE(context->dev_url.has_value());  // release builds serve the asset table
#endif
}

TEST(SemVer, ParsesAndPrints) {
  // Pre-release and build parts print back unchanged. Two or four parts, a leading zero, an empty
  // pre-release or letters in place of numbers are rejected.
  const std::pair<const char*, const char*> cases[] = {
      {"0.7.3", "0.7.3"},       {"1.2.3-beta.1", "1.2.3-beta.1"}, {"1.2.3+build.5", "1.2.3+build.5"},
      {"1.2.3-rc+b", "1.2.3-rc+b"}, {"1.2", nullptr},           {"01.2.3", nullptr},
      {"1.2.3-", nullptr},      {"a.b.c", nullptr},              {"1.2.3.4", nullptr},
  };
  for (const auto& [text, expected] : cases) {
    auto v = shell::parse_semver(text);
    if (!expected) {
      EXPECT_FALSE(v) << text;
      continue;
    }
    ASSERT_TRUE(v) << text;
    EXPECT_EQ(v->to_string(), expected);
  }
}

TEST(DropPayload, FilePathsFromAUriList) {
  // Comment lines, non-file URIs and blank lines are skipped, and file URIs are percent-decoded as
  // UTF-8, so %20 becomes a space. An empty list still gives an empty paths array.
  const Json payload = shell::drop_payload(
      "# dropped\r\nfile:///home/u/My%20File.txt\r\nhttps://example.invalid/x\r\nfile:///tmp/%C3%A9t%C3%A9\r\n\r\n", 12, 34);
  EXPECT_EQ(payload, Json({{"paths", {"/home/u/My File.txt", "/tmp/été"}}, {"position", {{"x", 12}, {"y", 34}}}}));
  EXPECT_EQ(shell::drop_payload("", 0, 0)["paths"], Json::array());
}

}  // namespace

namespace {

TEST(Restart, TheNewInstanceIsNotAChildOfTheOldOne) {
  qmtest::TempDir dir;
  // The script writes its own parent's pid into a file beside itself, so the test can see who
  // started it.
  const auto script = dir.write("instance.sh", "#!/bin/sh\necho $PPID > \"$(dirname \"$0\")/parent\"\n");
  std::filesystem::permissions(script, std::filesystem::perms::owner_all);
  ASSERT_TRUE(thelib::process::spawn_detached(script.string()));
  // The program has been exec'd when spawn_detached returns; wait for it to write.
  std::string parent;
  // Polls up to 500 times at 10 ms, about five seconds, because the script runs on its own
  // schedule.
  for (int i = 0; i < 500 && parent.empty(); ++i) {
    parent = qmtest::read_file(dir / "parent");
    if (parent.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_FALSE(parent.empty());
  EXPECT_NE(std::stoi(parent), ::getpid());
  // waitpid returns -1 when this process has no child at all, so starting the script left nothing
  // behind to reap.
  EXPECT_EQ(::waitpid(-1, nullptr, WNOHANG), -1) << "no child left to reap";

  auto missing = thelib::process::spawn_detached((dir / "none").string());
  ASSERT_FALSE(missing);
  // A missing program fails with the OS error text and number after the "Failed to restart"
  // prefix.
  EXPECT_EQ(missing.error(), "Failed to restart: No such file or directory (os error 2)");
}

TEST(Restart, CurrentExeIsThisProgram) {
  auto exe = thelib::process::current_exe();
  ASSERT_TRUE(exe);
  EXPECT_EQ(std::filesystem::path(*exe).filename(), "quillmarsh_tests");
}

}  // namespace

namespace {

// A backend whose UI thread is the test's: posted work waits in a queue until the test runs it.
class QueuedBackend : public FakeBackend {
 public:
  // The work is queued under the mutex and waiters are woken, so posts from any thread reach
  // run_one.
  void post(std::function<void()> fn) override {
    std::lock_guard lock(mutex);
    queue.push_back(std::move(fn));
    posted.notify_all();
  }
  void run_one() {
    std::unique_lock lock(mutex);
    // Blocks until work is queued, then unlocks before running it, so the work may post more
    // without a deadlock.
    posted.wait(lock, [this] { return !queue.empty(); });
    auto fn = std::move(queue.front());
    queue.pop_front();
    lock.unlock();
    fn();
  }
  std::mutex mutex;
  std::condition_variable posted;
  std::deque<std::function<void()>> queue;
};

TEST(BridgeThreads, CoreAnswersAreDeliveredOnTheUiThread) {
  QueuedBackend backend;
  auto context = shell::build_app_context();
  ASSERT_TRUE(context);
  shell::Bridge bridge(backend, *context, "test-shell", entry::app_invoke_handler);
  std::vector<std::pair<std::thread::id, std::string>> answers;
  auto record = [&answers](shell::Answer a) { answers.push_back({std::this_thread::get_id(), a ? a->dump() : a.error()}); };

  // Both invokes return without an answer. Answers come only when run_one runs the queued work on
  // the test thread, and the wait inside run_one lets the core post from whichever thread it uses.
  bridge.invoke("main", "action_call", {{"action", "is.dev"}, {"params", "{}"}}, record);
  bridge.invoke("main", "config_call", {{"scope", "ui"}, {"action", "get_all"}, {"params", "{}"}}, record);
  EXPECT_TRUE(answers.empty()) << "nothing is answered outside the UI thread's queue";
  backend.run_one();
  backend.run_one();
  ASSERT_EQ(answers.size(), 2u);
  // Each answer was recorded on the test thread, which plays the UI thread here.
  for (const auto& [thread, text] : answers) EXPECT_EQ(thread, std::this_thread::get_id()) << text;
}

}  // namespace
