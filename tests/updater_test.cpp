// The pack updates and the installer download against the fake release server: which answers
// they give and what they leave in the installed pack's folder and the downloads folder.
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <set>
#include <variant>

#include <gtest/gtest.h>

#include "commands/command_router.h"
#include "main/startup.h"
#include "release_server.h"
#include "shell/context.h"
#include "test_env.h"
#include "thelib/net/folder_swap.h"
#include "thelib/net/pack_update.h"
#include "thelib/net/release.h"
#include "thelib/platform/sys.h"
#include "thelib/text/json.h"

namespace fs = std::filesystem;
using Json = nlohmann::json;
using qmtest::TempDir;

namespace {

// Sends a command through the router the way the app does and returns the outcome as the JSON
// answer, so tests can compare whole answers; a router failure passes its error text through
// unchanged.
thelib::Result<Json> call(const std::string& command, const Json& params = Json::object()) {
  auto outcome = commands::command_router::route(command, params);
  if (!outcome) return std::move(outcome).take_error();
  return outcome->to_json();
}

// ZIP archives in a folder: file name → {entry name → content}, written by Python's zipfile.
void make_zips(const fs::path& dir, const Json& archives) {
  // python3 writes each entry name exactly as given, so names with "../" reach the archive
  // unaltered, which slip.zip needs; argv[1] is the folder and argv[2] the JSON map of archives.
  const char* script =
      "import json, os, sys, zipfile\n"
      "for file, entries in json.loads(sys.argv[2]).items():\n"
      "    with zipfile.ZipFile(os.path.join(sys.argv[1], file), 'w', zipfile.ZIP_DEFLATED) as z:\n"
      "        for name, data in entries.items(): z.writestr(name, data)\n";
  // A failed ASSERT_EQ inside this void helper returns only from make_zips, so the calling SetUp
  // goes on; run.err carries Python's message.
  auto run = qmtest::run({"python3", "-c", script, dir.string(), archives.dump()});
  ASSERT_EQ(run.code, 0) << run.err;
}

// The error_code overload makes a missing folder give an empty set instead of throwing, which is
// how the cases below write "folder missing".
std::set<std::string> names_in(const fs::path& dir) {
  std::set<std::string> out;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(dir, ec)) out.insert(e.path().filename().string());
  return out;
}

class Updater : public ::testing::Test {
 protected:
  // An app version of 0.7.3 is what makes every path below use "v0.7": the description URLs, the
  // installed pack folder and the translation folder.
  void SetUp() override {
    ASSERT_FALSE(server.url().empty());
    ASSERT_TRUE(thelib::sys::set_app_version("0.7.3"));
    ASSERT_TRUE(thelib::net::set_release_base_url(server.url()));
    // The extra CA file lets the HTTPS client accept the fake server's certificate; TearDown
    // clears it so later tests start without it.
    thelib::net::set_extra_ca_file(server.ca_file().string());
    app_data = qmtest::app_data_dir();
    // The app data folder outlives a single test, so packs, translations and downloads left by an
    // earlier test are removed first.
    for (const char* sub : {"functions", "i18n", "downloads"}) fs::remove_all(app_data / sub);
    // pack.zip is a good pack at 0.10 with a "functions/" top folder; i18n.zip has a padded
    // version " 2.0 "; no-top.zip lacks the "functions/" top folder; slip.zip has entries that
    // climb out with "../".
    make_zips(files.path(), {
        {"pack.zip", {{"functions/version.txt", "0.10\n"}, {"functions/files/new.txt", "new"}}},
        {"i18n.zip", {{"i18n/version.txt", " 2.0 "}, {"i18n/en.json", "{}"}}},
        {"no-top.zip", {{"other/version.txt", "0.10"}, {"version.txt", "0.10"}}},
        {"slip.zip", {{"functions/version.txt", "3.0"}, {"../../evil.txt", "x"}, {"functions/../../../evil2.txt", "x"}}},
    });
    // broken.zip downloads fine but cannot be unpacked, so that case fails only after the archive
    // fetch.
    files.write("broken.zip", "this is not a zip archive");
  }
  void TearDown() override { thelib::net::set_extra_ca_file(""); }

  // Serves the description at the function pack's path and the archives under /packs/.
  void serve(const std::string& description) {
    // Both packs get the same description; /to-http.zip answers 302 to a plain http address, to
    // check the https rule after a redirect too.
    Json routes = {{"/res/functions/for-app-v0.7.json", {{"body", description}}},
                   {"/res/i18n/for-app-v0.7.json", {{"body", description}}},
                   {"/to-http.zip", {{"status", 302}, {"headers", {{"Location", "http://127.0.0.1:1/pack.zip"}}}}}};
    for (const char* name : {"pack.zip", "i18n.zip", "no-top.zip", "slip.zip", "broken.zip"})
      routes[std::string("/packs/") + name] = {{"body_file", (files / name).string()}};
    server.set_routes(routes);
  }
  // archive_url("") yields "<server>/packs/", the prefix that replaces ARCHIVE in case
  // descriptions.
  std::string archive_url(const std::string& name) const { return server.url() + "/packs/" + name; }

  // An installed function pack with an "old.txt" marker and, when given, its "version.txt".
  fs::path install(const std::optional<std::string>& version) const {
    // old.txt is never part of a new pack, so its presence tells whether the installed pack
    // survived the update.
    const fs::path target = app_data / "functions" / "v0.7";
    fs::create_directories(target);
    std::ofstream(target / "old.txt") << "old";
    if (version) std::ofstream(target / "version.txt") << *version;
    return target;
  }

  // Counts both the /packs/ archives and the redirecting route as archive downloads.
  bool archive_requested() const {
    for (const auto& r : server.requests())
      if (r.path.starts_with("/packs/") || r.path == "/to-http.zip") return true;
    return false;
  }

  qmtest::ReleaseServer server;
  TempDir files;
  fs::path app_data;
};

TEST_F(Updater, FunctionPackAnswersAndFoldersFollowTheVersions) {
  // A 1 MiB version with no url must still fail on the missing url, so the size of the version
  // does not change which error is given.
  const std::string huge(1 << 20, '9');
  struct Case {
    const char* name;
    std::optional<std::string> installed;  // "version.txt"; nullopt: no version file
    bool installed_folder;
    std::string description;  // with ARCHIVE standing for an archive URL's prefix
    // A Json is compared with the whole answer; a string need only start the error text, and an
    // empty string accepts any failure.
    std::variant<Json, std::string> expected;  // the answer, or the failure text (its start)
    bool replaced;
  };
  // with() adds "content": the version installed after the call, e.g. "0.10" for "older", where
  // remote 0.9 is not newer than the installed 0.10.
  const Json ignored = {{"message", "It's already the latest version"}, {"output_paths", Json::array()}, {"status", "ignored"}};
  const Json updated = {{"message", "Functions updated"}, {"output_paths", Json::array()}, {"status", "ok"}};
  auto with = [](Json answer, const std::string& content) { answer["content"] = content; return answer; };
  // As the cases expect, a missing or non-string remote version counts as "0": not newer than
  // "0.1" or than a missing folder ("number version", content "0"), but newer than an empty
  // version.txt, so "empty version.txt" updates.
  const Case cases[] = {
      {"older", "0.10", true, R"({"version": "0.9", "url": "ARCHIVEpack.zip"})", with(ignored, "0.10"), false},
      {"equal", "1.0", true, R"({"version": "1.0", "url": "ARCHIVEpack.zip"})", with(ignored, "1.0"), false},
      {"0.10 after 0.9", "0.9", true, R"({"version": "0.10", "url": "ARCHIVEpack.zip"})", with(updated, "0.10"), true},
      {"none installed", std::nullopt, false, R"({"version": "1.0", "url": "ARCHIVEpack.zip"})", with(updated, "0.10"), true},
      {"no version.txt", std::nullopt, true, R"({"version": "1.0", "url": "ARCHIVEpack.zip"})", with(updated, "0.10"), true},
      {"missing version", "0.1", true, R"({"url": "ARCHIVEpack.zip"})", with(ignored, "0.1"), false},
      {"number version", std::nullopt, false, R"({"version": 2, "url": "ARCHIVEpack.zip"})", with(ignored, "0"), false},
      {"empty version.txt", " \n", true, R"({"url": "ARCHIVEpack.zip"})", with(updated, "0.10"), true},
      {"array", "0.9", true, R"(["1.0"])", with(ignored, "0.9"), false},
      {"missing url", "0.9", true, R"({"version": "1.0"})", std::string("Invalid functions.json, missing url"), false},
      {"huge version", "0.9", true, R"({"version": ")" + huge + R"("})", std::string("Invalid functions.json, missing url"), false},
      {"http url", "0.9", true, R"({"version": "1.0", "url": "http://127.0.0.1:1/pack.zip"})",
       std::string("The functions pack is fetched only over https, not from http://127.0.0.1:1/pack.zip"), false},
      {"ftp url", "0.9", true, R"({"version": "1.0", "url": "ftp://127.0.0.1/pack.zip"})",
       std::string("The functions pack is fetched only over https"), false},
      {"url with spaces", "0.9", true, R"({"version": "1.0", "url": "ARCHIVEpa ck.zip"})", std::string(""), false},
      {"redirect to http", "0.9", true, R"({"version": "1.0", "url": "ARCHIVE../to-http.zip"})", std::string(""), false},
      {"not json", "0.9", true, "{", std::string("Failed to parse the data json: "), false},
      {"no top folder", "0.9", true, R"({"version": "1.0", "url": "ARCHIVEno-top.zip"})", with(updated, "0.9"), false},
      {"broken archive", "0.9", true, R"({"version": "1.0", "url": "ARCHIVEbroken.zip"})", std::string(""), false},
  };
  // Each case rebuilds its own folders and routes, so no case depends on what an earlier one
  // installed.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    for (const char* sub : {"functions", "downloads"}) fs::remove_all(app_data / sub);
    const fs::path target = app_data / "functions" / "v0.7";
    if (c.installed_folder) install(c.installed);
    std::string description = c.description;
    // Only the first ARCHIVE is replaced: "ARCHIVEpack.zip" becomes "<server>/packs/pack.zip", and
    // "ARCHIVE../to-http.zip" points at the redirecting route.
    if (auto at = description.find("ARCHIVE"); at != std::string::npos) description.replace(at, 7, archive_url(""));
    serve(description);
    // Only requests after this count belong to the current case.
    const auto before = server.requests().size();

    auto answer = call("updater.update_functions", {{"ignored", true}});
    if (const auto* expected = std::get_if<Json>(&c.expected)) {
      ASSERT_TRUE(answer) << answer.error();
      EXPECT_EQ(*answer, *expected);
    } else {
      ASSERT_FALSE(answer);
      EXPECT_TRUE(answer.error().starts_with(std::get<std::string>(c.expected))) << answer.error();
    }

    // A replaced pack holds only the new pack's entries, downloads keeps just the saved
    // description, and nothing staged is left beside v0.7.
    if (c.replaced) {
      EXPECT_EQ(names_in(target), (std::set<std::string>{"files", "version.txt"}));
      EXPECT_EQ(names_in(app_data / "downloads"), std::set<std::string>{"latest-functions.json"});
      EXPECT_EQ(names_in(app_data / "functions"), std::set<std::string>{"v0.7"});
    } else if (c.installed_folder) {
      EXPECT_TRUE(fs::exists(target / "old.txt"));
      EXPECT_EQ(fs::exists(target / "version.txt"), c.installed.has_value());
      EXPECT_FALSE(fs::exists(target / "files"));
    } else {
      EXPECT_FALSE(fs::exists(target));
    }
    const auto requests = server.requests();
    // The first request of each case must be the description, fetched whole (no Range header).
    ASSERT_GT(requests.size(), before);
    EXPECT_EQ(requests[before].path, "/res/functions/for-app-v0.7.json");
    EXPECT_FALSE(requests[before].header("Range"));
    // Any request after the description is the archive; "no top folder", "broken archive" and
    // "redirect to http" download it without replacing the pack.
    const bool fetched = requests.size() > before + 1;
    const bool should_fetch = c.replaced || std::string(c.name) == "no top folder" || std::string(c.name) == "broken archive" ||
                              std::string(c.name) == "redirect to http";
    EXPECT_EQ(fetched, should_fetch);
  }
}

// slip.zip holds "../../evil.txt" and "functions/../../../evil2.txt" beside a valid version.txt.
TEST_F(Updater, HostileArchiveNamesStayInsideThePack) {
  install("0.9");
  serve(R"({"version": "3.0", "url": ")" + archive_url("slip.zip") + R"("})");
  auto answer = call("updater.update_functions");
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ((*answer)["content"], "3.0");
  // "../" parts are dropped, so every entry lands inside the unpacked pack.
  const fs::path target = app_data / "functions" / "v0.7";
  // "functions/../../../evil2.txt" loses its top folder and its "../" parts, ending as evil2.txt
  // directly in the pack.
  EXPECT_TRUE(fs::exists(target / "evil2.txt"));
  // The walk starts one level above app data, so an entry that climbed out of app data would be
  // found and fail the check.
  for (const auto& e : fs::recursive_directory_iterator(app_data.parent_path())) {
    if (e.path().filename().string().find("evil") != std::string::npos) {
      EXPECT_EQ(e.path().parent_path(), target);
    }
  }
}

// LogCapture at info collects the updater's log lines to check the i18n wording.
TEST_F(Updater, TranslationPackUsesItsOwnPathsAndTexts) {
  qmtest::LogCapture logs("info");
  serve(R"({"version": "2.0", "url": ")" + archive_url("i18n.zip") + R"("})");
  auto answer = call("updater.update_i18n");
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ(*answer, Json({{"content", "2.0"}, {"message", "I18N translations updated"}, {"output_paths", Json::array()}, {"status", "ok"}}));
  // The "i18n/" top folder is stripped and " 2.0 " is trimmed, giving the answer's content "2.0".
  EXPECT_EQ(names_in(app_data / "i18n" / "v0.7"), (std::set<std::string>{"en.json", "version.txt"}));
  EXPECT_EQ(names_in(app_data / "downloads"), std::set<std::string>{"latest-i18n.json"});
  // The server is made fresh for each test, so request 0 is this test's description.
  EXPECT_EQ(server.requests().at(0).path, "/res/i18n/for-app-v0.7.json");
  EXPECT_TRUE(logs.contains(thelib::logger::Level::Info, "check i18n from: " + server.url() + "/res/i18n/for-app-v0.7.json"));
  EXPECT_TRUE(logs.contains(thelib::logger::Level::Info, "found remote version: 2.0"));
  EXPECT_TRUE(logs.contains(thelib::logger::Level::Info, "Update the i18n to version: 2.0"));

  // The same description again: installed 2.0 equals remote 2.0, so the second call is ignored.
  auto again = call("updater.update_i18n");
  ASSERT_TRUE(again);
  EXPECT_EQ((*again)["status"], "ignored");
  EXPECT_TRUE(logs.contains(thelib::logger::Level::Info, "It's already the latest version: 2.0"));
}

TEST_F(Updater, AFailingDescriptionDownloadEndsTheUpdate) {
  install("0.9");
  // With no routes the description request gets 404; the error names that URL and the installed
  // pack stays.
  server.set_routes(Json::object());
  auto answer = call("updater.update_functions");
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error(), "404 Not Found. URL: " + server.url() + "/res/functions/for-app-v0.7.json");
  EXPECT_TRUE(fs::exists(app_data / "functions" / "v0.7" / "old.txt"));
}

// A base URL with a path and a final "/" (a mirror folder) is joined without "//".
TEST_F(Updater, ABaseUrlEndingInASlashRequestsNoDoubleSlash) {
  // With base "<server>/mirror/", joining "res/..." must give "/mirror/res/..." and never
  // "/mirror//res/...".
  ASSERT_TRUE(thelib::net::set_release_base_url(server.url() + "/mirror/"));
  server.set_routes({{"/mirror/res/functions/for-app-v0.7.json", {{"body", R"({"version": "0"})"}}},
                     {"/mirror/res/i18n/for-app-v0.7.json", {{"body", R"({"version": "0"})"}}},
                     {"/mirror/app/v1.0.0/Quillmarsh_1.0.0_x64-setup.exe", {{"body", "MZ"}}}});
  struct Case {
    const char* command;
    Json params;
    const char* path;
  } cases[] = {
      {"updater.update_functions", Json::object(), "/mirror/res/functions/for-app-v0.7.json"},
      {"updater.update_i18n", Json::object(), "/mirror/res/i18n/for-app-v0.7.json"},
      {"updater.download_app_windows_installer", {{"version", "1.0.0"}}, "/mirror/app/v1.0.0/Quillmarsh_1.0.0_x64-setup.exe"},
  };
  for (const auto& c : cases) {
    auto answer = call(c.command, c.params);
    EXPECT_TRUE(answer) << c.command << ": " << answer.error();
    // The last request is the file the command asked for, so the path checks the join for each
    // command.
    EXPECT_EQ(server.requests().back().path, c.path) << c.command;
  }
  // The app context builds the updater endpoint from the same base: base + "latest/app.json".
  auto context = shell::build_app_context();
  ASSERT_TRUE(context);
  EXPECT_EQ(context->plugins["updater"]["endpoints"], Json::array({server.url() + "/mirror/latest/app.json"}));
}

// A kill at each step of the pack swap. The exchange leaves one whole pack at the target at every
// instant; where the file system cannot exchange, the two renames leave the old pack aside, and
// the next start (or the next update) puts it back or removes it. Either way one pack is whole
// and nothing is left beside it.
TEST_F(Updater, AKillAtEachStepOfThePackSwapLeavesOnePackWhole) {
  using thelib::folder_swap::Step;
  // Packs are told apart by old.txt versus the new pack's "files" folder.
  const std::set<std::string> old_pack = {"old.txt", "version.txt"};
  const std::set<std::string> new_pack = {"files", "version.txt"};
  struct Case {
    Step killed_after;
    bool cannot_exchange;
    bool next_update;  // settled by the next update instead of the next start
    std::set<std::string> left;  // the pack folder as the kill left it (empty: missing)
    // left is what the kill leaves; pack is what remains after the next start or update settles
    // it.
    std::set<std::string> pack;
  } cases[] = {
      {Step::Staged, false, false, old_pack, old_pack},
      {Step::Exchanged, false, false, new_pack, new_pack},
      {Step::Exchanged, false, true, new_pack, new_pack},
      {Step::MovedAside, true, false, {}, old_pack},
      {Step::MovedIn, true, false, new_pack, new_pack},
      {Step::MovedAside, true, true, {}, new_pack},
      {Step::MovedIn, true, true, new_pack, new_pack},
  };
  serve(R"({"version": "0.10", "url": ")" + archive_url("pack.zip") + R"("})");
  const fs::path functions = app_data / "functions";
  for (const auto& c : cases) {
    fs::remove_all(functions);
    const fs::path target = install("0.9");
    // When exchange is unsupported, the swap takes the two-rename path, which parks the old pack
    // at ".v0.7.swap-old".
    thelib::folder_swap::set_exchange_unsupported_for_tests(c.cannot_exchange);
    // The update runs in a forked child, and the step hook ends it with _exit(0) right after the
    // chosen step, as a kill would, with no cleanup.
    const pid_t child = ::fork();
    if (child == 0) {
      thelib::folder_swap::set_step_hook([&](Step step) {
        if (step == c.killed_after) ::_exit(0);
      });
      (void)call("updater.update_functions");
      ::_exit(1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    // Exit 1 means the update finished without reaching the chosen step, so the kill never
    // happened.
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the swap did not reach the step";
    EXPECT_EQ(names_in(target), c.left);
    // Only the rename path leaves the parked old pack; an exchange leaves nothing beside v0.7.
    EXPECT_EQ(names_in(functions).count(".v0.7.swap-old"), c.cannot_exchange ? 1u : 0u);

    // After MovedAside the target is missing: a start puts the old pack back, while a new update
    // installs the new one.
    if (c.next_update) {
      auto answer = call("updater.update_functions");
      ASSERT_TRUE(answer) << answer.error();
    } else {
      entry::recover_pack_updates();
    }
    thelib::folder_swap::set_exchange_unsupported_for_tests(false);
    EXPECT_EQ(names_in(target), c.pack);
    // Whichever way it settles, v0.7 is the only entry left in the functions folder.
    EXPECT_EQ(names_in(functions), std::set<std::string>{"v0.7"});
  }
}

// Swaps of earlier builds moved the installed pack aside to ".v0.7.old"; a kill could leave it.
TEST_F(Updater, AnEarlierBuildsLeftoverBesideThePackIsSettled) {
  struct Case {
    const char* what;
    bool pack_present;
    std::set<std::string> pack;
  } cases[] = {
      {"beside a present pack", true, {"new.txt", "version.txt"}},
      {"beside a missing pack", false, {"old.txt", "version.txt"}},
  };
  const fs::path functions = app_data / "functions";
  for (const auto& c : cases) {
    fs::remove_all(functions);
    // install's folder is renamed to the leftover name, so the old pack then exists only beside
    // v0.7.
    fs::rename(install("0.9"), functions / ".v0.7.old");
    if (c.pack_present) {
      fs::create_directories(functions / "v0.7");
      std::ofstream(functions / "v0.7" / "new.txt") << "new";
      std::ofstream(functions / "v0.7" / "version.txt") << "0.10";
    }
    entry::recover_pack_updates();
    // A leftover beside a present pack is removed; beside a missing pack it is moved back as v0.7.
    EXPECT_EQ(names_in(functions / "v0.7"), c.pack) << c.what;
    EXPECT_EQ(names_in(functions), std::set<std::string>{"v0.7"}) << c.what;
  }
}

// Numeric parts compare as numbers (0.10 > 0.9, 1.2.10 > 1.2.9), "1.0.0" is not newer than "1.0",
// any text beats empty, and non-numeric texts compare by bytes ("b" > "a").
TEST(PackVersions, NumbersCompareAsVersionsAndOtherTextsByBytes) {
  struct Case {
    const char* remote;
    const char* installed;
    bool newer;
  } cases[] = {
      {"0.10", "0.9", true}, {"0.9", "0.10", false}, {"1.0", "1.0", false},  {"1.0.0", "1.0", false},
      {"1.2.10", "1.2.9", true}, {"1.0", "0", true},   {"0", "", true},       {"0", "0", false},
      {"1.0-beta", "1.0", true}, {"b", "a", true},     {"99999999999.0", "1.0", true},
  };
  for (const auto& c : cases)
    EXPECT_EQ(thelib::pack_update::is_newer_version(c.remote, c.installed), c.newer) << c.remote << " vs " << c.installed;
}

TEST_F(Updater, InstallerLandsInTheDownloadsFolder) {
  // The version, "+" included, goes into both the folder and the file name of the requested path.
  server.set_routes({{"/app/v0.8.1+b2/Quillmarsh_0.8.1+b2_x64-setup.exe", {{"body", "MZ installer"}}}});
  auto answer = call("updater.download_app_windows_installer", {{"version", "0.8.1+b2"}});
  ASSERT_TRUE(answer) << answer.error();
  // The installer is saved under a fixed name, whatever version was asked for.
  const fs::path file = app_data / "downloads" / "quillmarsh-installer.exe";
  EXPECT_EQ(*answer, Json({{"content", file.string()}, {"message", "Installer downloaded"}, {"output_paths", Json::array()}, {"status", "ok"}}));
  EXPECT_EQ(qmtest::read_file(file), "MZ installer");

  // A failed download keeps the installer that was there.
  server.set_routes(Json::object());
  // The 404 leaves the earlier file's content "MZ installer" in place.
  auto missing = call("updater.download_app_windows_installer", {{"version", "0.9.0"}});
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "404 Not Found. URL: " + server.url() + "/app/v0.9.0/Quillmarsh_0.9.0_x64-setup.exe");
  EXPECT_EQ(qmtest::read_file(file), "MZ installer");
}

TEST_F(Updater, InstallerVersionIsCheckedBeforeAnyRequest) {
  struct Case {
    Json params;
    std::string error;
  } cases[] = {
      {Json::object(), "`version` is required"},
      {{{"version", nullptr}}, "`version` must be a string"},
      {{{"version", 1}}, "`version` must be a string"},
      {{{"version", ""}}, "`version` is invalid"},
      {{{"version", "../../x"}}, "`version` is invalid"},
      {{{"version", "1..2"}}, "`version` is invalid"},
      {{{"version", "1.0/x"}}, "`version` is invalid"},
      {{{"version", "1.0 beta"}}, "`version` is invalid"},
      {{{"version", "1.0?x=1"}}, "`version` is invalid"},
  };
  // Every case must fail on the version check alone, with its exact message.
  for (const auto& c : cases) {
    auto answer = call("updater.download_app_windows_installer", c.params);
    ASSERT_FALSE(answer) << c.params.dump();
    EXPECT_EQ(answer.error(), c.error) << c.params.dump();
  }
  // No request reached the server and no downloads folder was made, so validation precedes any
  // network or disk work.
  EXPECT_TRUE(server.requests().empty());
  EXPECT_FALSE(fs::exists(app_data / "downloads"));
}

// The harnesses take the release server and its CA from the environment.
TEST_F(Updater, HarnessReadsTheReleaseServerFromTheEnvironment) {
  server.set_routes({{"/app/v1.2.3/Quillmarsh_1.2.3_x64-setup.exe", {{"body", "MZ"}}}});
  // The IPC binary runs as a separate process, so it reads the base URL and CA only from the
  // environment.
  const std::string ipc = qmtest::binary("quillmarsh-ipc");
  const std::vector<std::string> argv = {ipc, "file_function_command_invoke", "updater.download_app_windows_installer",
                                         R"({"version":"1.2.3"})"};
  ::setenv("QUILLMARSH_RELEASE_BASE_URL", server.url().c_str(), 1);
  // Without the CA file the fake server's certificate is not accepted, and the command exits with
  // 1.
  auto untrusted = qmtest::run(argv);
  EXPECT_EQ(untrusted.code, 1);

  ::setenv("QUILLMARSH_CA_FILE", server.ca_file().c_str(), 1);
  auto ok = qmtest::run(argv);
  EXPECT_EQ(ok.code, 0) << ok.err;
  EXPECT_EQ(qmtest::read_file(app_data / "downloads" / "quillmarsh-installer.exe"), "MZ");

  ::setenv("QUILLMARSH_RELEASE_BASE_URL", "http://127.0.0.1:1", 1);
  auto plain = qmtest::run(argv);
  EXPECT_EQ(plain.code, 2);
  EXPECT_NE(plain.err.find("must be an https URL"), std::string::npos) << plain.err;
  ::unsetenv("QUILLMARSH_RELEASE_BASE_URL");
  ::unsetenv("QUILLMARSH_CA_FILE");
}

}  // namespace
