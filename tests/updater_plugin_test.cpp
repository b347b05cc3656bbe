// The self-update plugin through the bridge, against the fake release server: what "check" offers,
// and what "download_and_install" reports and leaves in a scratch install folder.
#include <fstream>
#include <future>
#include <iostream>
#include <mutex>
#include <set>
#include <thread>

#include <gtest/gtest.h>

#include "main/invoke_handler.h"
#include "release_server.h"
#include "shell/bridge.h"
#include "shell/updater.h"
#include "test_env.h"
#include "thelib/net/release.h"
#include "thelib/platform/process.h"
#include "update_signing.h"

namespace {
namespace fs = std::filesystem;
using shell::Json;

// Records the events the plugin emits; posted work runs at once on the poster's thread.
class RecordingBackend : public shell::Backend {
 public:
  // Because the work runs inside post, it runs on whichever thread posted it, possibly a plugin
  // worker; for that reason emit and restart take the mutex.
  void post(std::function<void()> fn) override { fn(); }
  void emit(const std::string& event, const Json& payload) override {
    std::lock_guard lock(mutex);
    events.push_back({event, payload});
  }
  // Any dialog is answered at once with null, so nothing waits on a user.
  void show_dialog(const shell::DialogOptions&, shell::Respond respond) override { respond(Json(nullptr)); }
  // Starts the program for real, as the window does.
  thelib::Status restart(const std::string& program) override {
    std::lock_guard lock(mutex);
    // Recorded before spawning, so the record holds the path even when the spawn fails; the
    // spawn's status is returned.
    restarted.push_back(program);
    return thelib::process::spawn_detached(program);
  }
  // Guards events and restarted; tests lock it before reading either.
  std::mutex mutex;
  std::vector<std::pair<std::string, Json>> events;
  std::vector<std::string> restarted;
};

class UpdaterPlugin : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(server.url().empty());
    // The fake server's certificate must be accepted before the plugin fetches anything; the
    // setting is process-wide and is reset in TearDown so later tests do not inherit it.
    thelib::net::set_extra_ca_file(server.ca_file().string());
    auto built = shell::build_app_context();
    ASSERT_TRUE(built);
    context = std::move(*built);
    bridge = std::make_unique<shell::Bridge>(backend, context, "test-shell", entry::app_invoke_handler);
    keys = qmtest::make_keys(files, "release");
    update = qmtest::make_zip(files, "update.zip", qmtest::release_files("new program", {{"lib/part", "x"}}));
  }
  void TearDown() override { thelib::net::set_extra_ca_file(""); }

  thelib::Status register_updater(const std::string& endpoint) {
    // installDir points the plugin at the scratch install folder, so the running test binary's own
    // folder is never touched.
    return bridge->register_plugin("updater", {{"endpoints", {endpoint}},
                                               {"pubkey", keys.pubkey_setting},
                                               {"installDir", installed.app.string()},
                                               {"tempDir", temp.string()}});
  }

  // The description at "/latest/app.json" and the archives under "/dl/".
  void serve(const Json& description) const {
    // "/dl/to-http.zip" redirects to a plain http address. Every .zip in the files folder is then
    // served by its name, so an archive made after SetUp is served only once serve runs after it.
    Json routes = {{"/latest/app.json", {{"body", description.dump()}}},
                   {"/dl/to-http.zip", {{"status", 302}, {"headers", {{"Location", "http://127.0.0.1:1/update.zip"}}}}}};
    for (const auto& entry : fs::directory_iterator(files.path()))
      if (entry.path().extension() == ".zip") routes["/dl/" + entry.path().filename().string()] = {{"body_file", entry.path().string()}};
    server.set_routes(routes);
  }
  static Json description(const std::string& version, const Json& notes, const Json& platform) {
    return {{"version", version}, {"notes", notes}, {"pub_date", "2026-12-01T10:00:00Z"}, {"platforms", {{"linux-x86_64", platform}}}};
  }
  Json archive(const std::string& name, const std::string& signature) const {
    return {{"url", server.url() + "/dl/" + name}, {"signature", signature}};
  }

  // "ok:<json>" or "err:<message>"
  std::string call(const std::string& command, const Json& args = Json::object()) {
    std::promise<shell::Answer> promise;
    auto future = promise.get_future();
    // The promise turns the asynchronous invoke into a blocking call: future.get waits until the
    // callback has answered, so the captured promise outlives its use.
    bridge->invoke("main", command, args, [&promise](shell::Answer a) { promise.set_value(std::move(a)); });
    shell::Answer answer = future.get();
    // An answer of JSON null reads "ok:null"; an error reads "err:" and its text.
    return answer ? "ok:" + answer->dump() : "err:" + answer.error();
  }
  // The offer's rid, or -1.
  std::int64_t check_rid() {
    const std::string answer = call("plugin:updater|check");
    if (!answer.starts_with("ok:{")) {
      ADD_FAILURE() << answer;
      return -1;
    }
    // An offer object without a "rid" also yields -1.
    return Json::parse(answer.substr(3)).value("rid", std::int64_t{-1});
  }

  qmtest::ReleaseServer server;
  qmtest::TempDir files;
  qmtest::InstalledApp installed;
  RecordingBackend backend;
  shell::AppContext context;
  std::unique_ptr<shell::Bridge> bridge;
  qmtest::KeyPair keys;
  fs::path update;
  fs::path temp = files / "app-temp";
};

// The running version is 0.7.3, as currentVersion shows; only versions above it are offered.
TEST_F(UpdaterPlugin, CheckOffersOnlyANewerVersionWithItsNotes) {
  ASSERT_TRUE(register_updater(server.url() + "/latest/app.json"));
  const Json platform = archive("update.zip", "c2ln");
  const Json per_language = {{"en", "Faster"}, {"zh", "更快"}};
  // "0.10.0" sorts before "0.8.0" as text, so offering it proves a numeric comparison.
  const std::pair<Json, Json> cases[] = {
      {description("0.8.0", "Fixes", platform), "Fixes"},
      // Compared as versions, not as texts.
      {description("0.10.0", per_language, platform), per_language},
      {description("0.7.3", "Same", platform), nullptr},
      {description("0.7.0", "Older", platform), nullptr},
  };
  std::set<std::int64_t> rids;
  for (const auto& [offered, notes] : cases) {
    serve(offered);
    const std::string answer = call("plugin:updater|check");
    ASSERT_TRUE(answer.starts_with("ok:")) << answer;
    Json found = Json::parse(answer.substr(3));
    // A null expectation marks a version that must not be offered; check then answers "ok:null".
    if (notes.is_null()) {
      EXPECT_TRUE(found.is_null()) << offered["version"];
      continue;
    }
    ASSERT_TRUE(found.is_object()) << answer;
    ASSERT_TRUE(found["rid"].is_number_integer()) << answer;
    rids.insert(found["rid"].get<std::int64_t>());
    // The rid is taken out before comparing because its value is not fixed, only its distinctness.
    found.erase("rid");
    EXPECT_EQ(found, Json({{"available", true},
                           {"version", offered["version"]},
                           {"body", notes},
                           {"currentVersion", "0.7.3"},
                           {"date", "2026-12-01T10:00:00Z"}}));
  }
  // Two cases were offered, so two distinct rids are expected.
  EXPECT_EQ(rids.size(), 2u) << "each offer has its own rid";
  // The last answer offered nothing: the earlier offers are gone.
  for (std::int64_t rid : rids)
    EXPECT_EQ(call("plugin:updater|download_and_install", {{"rid", rid}}), "err:resource id " + std::to_string(rid) + " is invalid");
  // fs::is_empty throws when the folder is missing, so this also requires the temporary folder to
  // exist.
  EXPECT_TRUE(fs::is_empty(temp)) << "the description is fetched into the application's temporary folder, then removed";

  // A server that does not answer with a description is an error, not "up to date".
  server.set_routes({{"/latest/app.json", {{"body", "<html>"}}}});
  EXPECT_EQ(call("plugin:updater|check"), "err:Failed to check for updates: the answer is not JSON");
  server.set_routes(Json::object());
  // An empty route table makes the server answer 404; the call after << runs only when the check
  // fails, to show its text.
  EXPECT_TRUE(call("plugin:updater|check").starts_with("err:Failed to check for updates: 404")) << call("plugin:updater|check");
}

TEST_F(UpdaterPlugin, WellSignedArchiveReplacesTheInstallFolderWithProgress) {
  ASSERT_TRUE(register_updater(server.url() + "/latest/app.json"));
  serve(description("0.8.0", "Fixes", archive("update.zip", qmtest::sign(keys, update))));
  const std::int64_t rid = check_rid();
  // The channel value is passed through unchanged and must come back in every event's payload.
  const Json channel = "__CHANNEL__:5";
  ASSERT_EQ(call("plugin:updater|download_and_install", {{"rid", rid}, {"onEvent", channel}}), "ok:null");

  EXPECT_EQ(installed.program(), "new program");
  EXPECT_TRUE(fs::exists(installed.app / "lib" / "part"));
  // The install folder is replaced as a whole, not merged, so files only the old version had are
  // gone.
  EXPECT_FALSE(fs::exists(installed.app / "resources")) << "the old version's own files go";
  EXPECT_TRUE(installed.leftovers().empty());

  std::lock_guard lock(backend.mutex);
  // Three events at least: Started, one or more Progress and Finished.
  ASSERT_GE(backend.events.size(), 3u);
  std::uint64_t received = 0;
  for (std::size_t i = 0; i < backend.events.size(); ++i) {
    const auto& [name, payload] = backend.events[i];
    EXPECT_EQ(name, "updater-download");
    EXPECT_EQ(payload["channel"], channel);
    const std::string event = payload["event"];
    if (i == 0) {
      EXPECT_EQ(event, "Started");
      EXPECT_EQ(payload["data"]["contentLength"], fs::file_size(update));
    } else if (i + 1 == backend.events.size()) {
      EXPECT_EQ(event, "Finished");
    } else {
      EXPECT_EQ(event, "Progress");
      received += payload["data"]["chunkLength"].get<std::uint64_t>();
    }
  }
  // The Progress chunks together must equal the archive's size, the same length that Started
  // announced.
  EXPECT_EQ(received, fs::file_size(update));
}

TEST_F(UpdaterPlugin, WithoutAChannelNothingIsEmitted) {
  ASSERT_TRUE(register_updater(server.url() + "/latest/app.json"));
  // true makes a legacy signature, so this test also installs from one.
  serve(description("0.8.0", "", archive("update.zip", qmtest::sign(keys, update, true))));
  for (Json args : {Json{{"onEvent", nullptr}}, Json::object()}) {
    // A fresh rid is fetched each round, for an onEvent of null and for one left out.
    args["rid"] = check_rid();
    EXPECT_EQ(call("plugin:updater|download_and_install", args), "ok:null") << args;
  }
  EXPECT_EQ(installed.program(), "new program");
  std::lock_guard lock(backend.mutex);
  EXPECT_TRUE(backend.events.empty());
}

TEST_F(UpdaterPlugin, RefusedUpdatesLeaveTheInstallFolderAlone) {
  ASSERT_TRUE(register_updater(server.url() + "/latest/app.json"));
  const qmtest::KeyPair other = qmtest::make_keys(files, "other");
  const std::string good = qmtest::sign(keys, update);
  const fs::path no_helper = qmtest::make_zip(files, "no-helper.zip", {{"quillmarsh", qmtest::program("new program")}});
  {
    std::string bytes = qmtest::read_file(update);
    // Flipping the lowest bit of the middle byte keeps the size but breaks the signature; serve
    // picks the file up as flipped.zip.
    bytes[bytes.size() / 2] ^= 1;
    files.write("flipped.zip", bytes);
  }
  Json http = archive("update.zip", good);
  http["url"] = "http" + http["url"].get<std::string>().substr(5);

  struct Case {
    const char* what;
    Json platform;
    bool offered;       // whether "check" offers it (the refusal then comes at the download)
    std::string error;  // the start of the error
  } cases[] = {
      {"a flipped byte", archive("flipped.zip", good), true, "The signature does not match the file"},
      {"another key", archive("update.zip", qmtest::sign(other, update)), true, "The signature was made with another key"},
      {"a missing signature", Json{{"url", server.url() + "/dl/update.zip"}}, false, "The update has no signature"},
      {"an http archive", http, false, "The update's download address is not https: http://"},
      {"a redirect to http", archive("to-http.zip", good), true, ""},
      {"no render helper", archive("no-helper.zip", qmtest::sign(keys, no_helper)), true,
       "Failed to unpack the update: The update does not hold the program quillmarsh-svg-render"},
  };
  for (const auto& c : cases) {
    serve(description("0.8.0", "", c.platform));
    std::string answer = call("plugin:updater|check");
    if (c.offered) {
      ASSERT_TRUE(answer.starts_with("ok:{")) << c.what << ": " << answer;
      const auto rid = Json::parse(answer.substr(3))["rid"].get<std::int64_t>();
      answer = call("plugin:updater|download_and_install", {{"rid", rid}, {"onEvent", nullptr}});
    }
    EXPECT_TRUE(answer.starts_with("err:" + c.error)) << c.what << ": " << answer;
    EXPECT_EQ(installed.program(), "old program") << c.what;
    EXPECT_TRUE(fs::exists(installed.app / "resources" / "version")) << c.what;
    EXPECT_TRUE(installed.leftovers().empty()) << c.what;
  }
  // A rid that no check ever issued is rejected the same way as a spent one.
  EXPECT_EQ(call("plugin:updater|download_and_install", {{"rid", 999}}), "err:resource id 999 is invalid");
}

TEST_F(UpdaterPlugin, AnHttpEndpointIsRefused) {
  // Same "https" to "http" rewrite as above.
  const std::string endpoint = "http" + server.url().substr(5) + "/latest/app.json";
  auto registered = register_updater(endpoint);
  ASSERT_FALSE(registered);
  EXPECT_EQ(registered.error(), "the updater endpoint is not https: " + endpoint);
  EXPECT_EQ(call("plugin:updater|check"), "err:plugin:updater|check is not available in this build");
  // The refused registration sends nothing to the server.
  EXPECT_TRUE(server.requests().empty());
}

// What a kill left of an update is settled when the plugin starts, before any call.
TEST_F(UpdaterPlugin, StartingSettlesAnInterruptedUpdate) {
  struct Case {
    const char* what;
    bool install_folder_present;
    const char* program;  // what the install folder's program is afterwards
  } cases[] = {
      {"killed with the install folder moved aside", false, "old program"},
      {"killed before the old folder was deleted", true, "new program"},
  };
  // The name an interrupted update gives the old install folder when it moves it aside.
  const fs::path aside = installed.dir / ".app.swap-old";
  for (const auto& c : cases) {
    // Clears what the previous case may have left, so each case starts with only its own folder
    // aside.
    fs::remove_all(aside);
    fs::rename(installed.app, aside);
    // The new install folder holds only the program; its presence decides which folder is kept.
    if (c.install_folder_present) installed.dir.write("app/quillmarsh", "new program");
    // Registering starts the plugin, and the settling happens then, before any call.
    ASSERT_TRUE(register_updater(server.url() + "/latest/app.json")) << c.what;
    EXPECT_EQ(installed.program(), c.program) << c.what;
    EXPECT_TRUE(installed.leftovers().empty()) << c.what;
  }
}

// After the swap the running program's file is gone: the restart starts the one now installed.
TEST_F(UpdaterPlugin, RestartAfterAnUpdateStartsTheInstalledProgram) {
  ASSERT_TRUE(register_updater(server.url() + "/latest/app.json"));
  ASSERT_TRUE(bridge->register_plugin("process"));
  const fs::path record = files / "restarted";
  const auto stand_in = qmtest::make_zip(
      files, "stand-in.zip", qmtest::release_files("#!/bin/sh\necho \"$0\" > '" + record.string() + "'\n"));
  serve(description("0.8.0", "", archive("stand-in.zip", qmtest::sign(keys, stand_in))));
  ASSERT_EQ(call("plugin:updater|download_and_install", {{"rid", check_rid()}}), "ok:null");
  ASSERT_EQ(call("plugin:process|restart"), "ok:null");
  {
    std::lock_guard lock(backend.mutex);
    // The restart is given the install path, not the running test binary's path.
    EXPECT_EQ(backend.restarted, std::vector<std::string>{(installed.app / "quillmarsh").string()});
  }
  // The stand-in has been exec'd when the restart returns; wait for it to write.
  std::string ran;
  // Polls up to 500 times with 10 ms sleeps, about 5 seconds, until the record is written.
  for (int i = 0; i < 500 && ran.empty(); ++i) {
    ran = qmtest::read_file(record);
    if (ran.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_EQ(ran, (installed.app / "quillmarsh").string() + "\n");
}

// Set when this test binary runs as the installed program of RunningProgramCheck below.
constexpr const char* kPlayInstalledProgram = "QM_TEST_PLAY_INSTALLED_PROGRAM";

// The install folder's "quillmarsh" must be the very file running: not merely a file of that name,
// which the running program's path text names once its file was replaced (by a package manager, or
// by an update another instance installed). This binary, linked into a scratch install folder as
// "quillmarsh", runs the plugin as the application does, with no install folder given.
TEST_F(UpdaterPlugin, TheRunningProgramCheckComparesTheRunningFile) {
  serve(description("0.8.0", "", archive("update.zip", qmtest::sign(keys, update))));
  // The running test binary, which each case places into a scratch install folder.
  const fs::path self = fs::read_symlink("/proc/self/exe");
  struct Case {
    const char* what;
    bool replaced;  // the installed program's path is given another file before the update
    std::string answer;
    const char* program;  // what the install folder's program holds afterwards
  } cases[] = {
      {"the running file in place", false, "installed", "new program"},
      {"another file of the same name", true, "does not hold the running program: its quillmarsh is another file",
       "another program"},
  };
  for (const auto& c : cases) {
    // Each case gets its own scratch install folder, removed when the case ends.
    qmtest::InstalledApp app;
    fs::remove(app.program_path());
    std::error_code ec;
    // A hard link makes the installed "quillmarsh" the very file that is running; a copy is made
    // when the link cannot be created.
    fs::create_hard_link(self, app.program_path(), ec);
    if (ec) fs::copy_file(self, app.program_path());
    const Json play = {{"endpoint", server.url() + "/latest/app.json"}, {"ca", server.ca_file().string()},
                       {"pubkey", keys.pubkey_setting}, {"temp", (app.dir / "temp").string()}, {"replace", c.replaced}};
    // The child reads its settings from this variable as JSON; the override applies to the child
    // started next.
    qmtest::EnvOverride env(kPlayInstalledProgram, play.dump().c_str());
    // The filter runs only the test below in the child, which runs as the installed program.
    const auto ran = qmtest::run({app.program_path().string(), "--gtest_filter=RunningProgramCheck.PlaysTheInstalledProgram"});
    const auto at = ran.out.find("answer: ");
    ASSERT_NE(at, std::string::npos) << c.what << ": " << ran.out << ran.err;
    // The expected text is searched for only after the "answer: " marker the child prints.
    EXPECT_NE(ran.out.find(c.answer, at), std::string::npos) << c.what << ": " << ran.out.substr(at);
    EXPECT_EQ(app.program(), c.program) << c.what;
    EXPECT_TRUE(app.leftovers().empty()) << c.what;
  }
}

// Runs only when started by the test above, as the installed program.
TEST(RunningProgramCheck, PlaysTheInstalledProgram) {
  const char* spec = std::getenv(kPlayInstalledProgram);
  // Without the variable the test is skipped, so an ordinary run of the suite passes over it.
  if (!spec) GTEST_SKIP() << "run by UpdaterPlugin.TheRunningProgramCheckComparesTheRunningFile";
  const Json play = Json::parse(spec);
  thelib::net::set_extra_ca_file(play["ca"].get<std::string>());
  // No installDir is given, so the install folder comes from the settings themselves, as with the
  // application.
  auto settings = shell::Updater::settings_from(
      {{"endpoints", {play["endpoint"]}}, {"pubkey", play["pubkey"]}, {"tempDir", play["temp"]}}, "0.7.3");
  ASSERT_TRUE(settings) << settings.error();
  if (play["replace"].get<bool>()) {
    const fs::path program = settings->install_dir / "quillmarsh";
    const fs::path next = program.string() + ".next";
    std::ofstream(next) << "another program";
    fs::permissions(next, fs::perms(0755));
    // Renaming over the program gives its path a different file while the running file stays in
    // place, as a package manager's replacement does.
    fs::rename(next, program);
  }
  shell::Updater updater(std::move(*settings));
  auto offer = updater.check();
  ASSERT_TRUE(offer && offer->is_object()) << (offer ? offer->dump() : offer.error());
  // Progress events are ignored; only the final answer is printed for the parent to read.
  auto done = updater.download_and_install((*offer)["rid"].get<std::int64_t>(), [](Json) {});
  std::cout << "answer: " << (done ? std::string("installed") : done.error()) << std::endl;
}

// With no room for another thread's stack the call cannot run: it is answered with the system's
// text instead of never.
TEST_F(UpdaterPlugin, ACallWhoseTaskCannotStartIsAnswered) {
  ASSERT_TRUE(register_updater(server.url() + "/latest/app.json"));
  auto answered = qmtest::answers_when_no_thread_starts([this] {
    std::string answer;
    // The lambda returns its answer right after invoke, so only an answer given before invoke
    // returns is counted.
    bridge->invoke("main", "plugin:updater|check", Json::object(),
                   [&answer](shell::Answer a) { answer = a ? "ok" : a.error(); });
    return answer;
  });
  // This process has started no worker yet, so none can take the task in the child's stead.
  ASSERT_TRUE(answered.has_value()) << "the call was never answered";
  EXPECT_TRUE(*answered);
}

}  // namespace
