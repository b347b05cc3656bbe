/*
 * Tests the user settings store reached through config::caller::route, which takes a scope, an
 * action and JSON parameters and answers with JSON text or an error. The fixture deletes the
 * settings folder and empties both in-memory documents before each test, so results do not depend
 * on test order. The call helper turns errors into an "ERR:" prefix, so success and failure
 * compare as plain strings. The tests cover creating files on first start, the on-disk format,
 * malformed or non-object files, the get/set/set_all rules, the order of validation, saving
 * without temporaries, failed saves, and a poisoned lock.
 */
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "config/caller.h"
#include "config/init.h"
#include "test_env.h"

namespace {
namespace fs = std::filesystem;

// Maps a scope name to its file under the test data directory, e.g. "file_function" becomes
// settings/user/file_function.json.
fs::path settings_file(const char* name) { return qmtest::app_data_dir() / "settings" / "user" / (std::string(name) + ".json"); }

// Each test starts with no settings folder and empty documents.
class Settings : public ::testing::Test {
 protected:
  // Both the folder and the in-memory data are reset because the documents returned by the init
  // functions outlive each test, so values set in one test would otherwise leak into the next.
  void SetUp() override {
    fs::remove_all(qmtest::app_data_dir() / "settings");
    for (auto* doc : {&config::init::USER_UI_CONFIG(), &config::init::USER_QUAMB_CONFIG()}) {
      auto lock = doc->lock();
      lock->data = nlohmann::json::object();
    }
  }
  // Folds the expected-style result into one string: the answer itself, or "ERR:" followed by the
  // error text.
  static std::string call(const std::string& scope, const std::string& action, const std::string& params) {
    auto r = config::caller::route(scope, action, params);
    return r ? *r : "ERR:" + r.error();
  }
  // Parent folders are created first because SetUp removed them. The ofstream temporary is closed
  // at the end of the statement, so the file is complete before anything loads it.
  static void write_settings(const char* name, const std::string& text) {
    fs::create_directories(settings_file(name).parent_path());
    std::ofstream(settings_file(name)) << text;
  }
};

// With no files present, loading creates each file holding "{}" and logs one info line per
// document.
TEST_F(Settings, FirstStartCreatesBothFilesWithEmptyObjects) {
  qmtest::LogCapture log("info");
  config::caller::load_user_config();
  EXPECT_EQ(qmtest::read_file(settings_file("ui")), "{}");
  EXPECT_EQ(qmtest::read_file(settings_file("file_function")), "{}");
  EXPECT_TRUE(log.contains(thelib::logger::Level::Info, "USER_UI_CONFIG loaded"));
  EXPECT_TRUE(log.contains(thelib::logger::Level::Info, "USER_QUAMB_CONFIG loaded"));
  EXPECT_EQ(call("ui", "get_all", "{}"), "{}");
}

TEST_F(Settings, SaveWritesPrettyJsonWithSortedKeysAndNoFinalLineBreak) {
  // Keys come back sorted: {"b":1,"a":[true]} answers {"a":[true],"b":1}. On disk the object is
  // indented by two spaces and ends at the closing brace. Non-ASCII keys are written as raw UTF-8,
  // not escaped.
  EXPECT_EQ(call("ui", "set", R"({"b":1,"a":[true]})"), R"({"a":[true],"b":1})");
  EXPECT_EQ(qmtest::read_file(settings_file("ui")), "{\n  \"a\": [\n    true\n  ],\n  \"b\": 1\n}");
  EXPECT_EQ(call("file_function", "set", R"({"é":"ü"})"), R"({"é":"ü"})");
  EXPECT_EQ(qmtest::read_file(settings_file("file_function")), "{\n  \"é\": \"ü\"\n}");
}

// An array in the file is loaded as is, and get on a non-object document answers null for each
// requested key.
TEST_F(Settings, LoadsWhateverJsonValueTheFileHolds) {
  write_settings("ui", "[1,2]");
  config::caller::load_user_config();
  EXPECT_EQ(call("ui", "get_all", "{}"), "[1,2]");
  EXPECT_EQ(call("ui", "get", R"(["a"])"), R"({"a":null})");
}

// A parse failure logs an error and leaves memory empty and the file untouched, until the next set
// overwrites the file.
TEST_F(Settings, InvalidFileIsLoggedAndOverwrittenByTheNextSet) {
  write_settings("ui", "{not json");
  qmtest::LogCapture log("info");
  config::caller::load_user_config();
  EXPECT_TRUE(log.contains(thelib::logger::Level::Error, "Failed to load USER_UI_CONFIG: "));
  EXPECT_EQ(call("ui", "get_all", "{}"), "{}");
  EXPECT_EQ(qmtest::read_file(settings_file("ui")), "{not json");
  EXPECT_EQ(call("ui", "set", R"({"x":1})"), R"({"x":1})");
  EXPECT_EQ(qmtest::read_file(settings_file("ui")), "{\n  \"x\": 1\n}");
}

// All steps share one "ui" document, so each answer depends on the steps before it. Set replaces
// top-level values whole, so "a" ends as {"x":1}. Get with ["theme",3,"b","b"] drops the non-text
// 3, merges the duplicate "b" and reports the missing "theme" as null. Set_all accepts even a
// plain string, and a later set on that non-object starts from an empty object.
TEST_F(Settings, GetSetAndSetAllFollowTheirRules) {
  struct Step {
    const char* action;
    const char* params;
    const char* answer;
  };
  const Step steps[] = {
      {"set", R"({"a":{"y":2},"b":3})", R"({"a":{"y":2},"b":3})"},
      {"set", R"({"a":{"x":1}})", R"({"a":{"x":1}})"},  // whole replacement, no deep merge
      {"get_all", "{}", R"({"a":{"x":1},"b":3})"},
      {"get", "[]", "{}"},
      {"get", R"(["theme",3,"b","b"])", R"({"b":3,"theme":null})"},
      {"set", "{}", "{}"},
      {"get", R"({"a":1})", "ERR:Failed to get config: Invalid args, require an array"},
      {"set", "[1]", "ERR:Failed to set config: Invalid args, require an object"},
      {"set_all", R"("just text")", R"({"all":"ok"})"},
      {"get_all", "{}", R"("just text")"},
      {"get", R"(["a"])", R"({"a":null})"},
      {"set", R"({"k":true})", R"({"k":true})"},  // a non-object document starts afresh
      {"get_all", "", "ERR:Failed to unpack action_params: "},
  };
  for (const auto& s : steps) {
    std::string got = call("ui", s.action, s.params);
    // Unpack errors go on with a parser message, so only their prefix is compared. Every other
    // answer must match exactly.
    if (std::string(s.answer).rfind("ERR:Failed to unpack", 0) == 0)
      EXPECT_EQ(got.rfind(s.answer, 0), 0u) << s.action << " " << s.params << " -> " << got;
    else
      EXPECT_EQ(got, s.answer) << s.action << " " << s.params;
  }
  // Only the object from the last set remains on disk.
  EXPECT_EQ(qmtest::read_file(settings_file("ui")), "{\n  \"k\": true\n}");
}

// The pair "x","y" is wrong on both counts but only the scope is reported, so scope is checked
// first. Both checks are case-sensitive.
TEST_F(Settings, ScopeIsCheckedBeforeActionAndBoth) {
  const std::tuple<const char*, const char*, const char*> cases[] = {
      {"UI", "get_all", "ERR:Invalid scope: UI"},
      {"ui", "GET", "ERR:Invalid action: GET"},
      {"x", "y", "ERR:Invalid scope: x"},
  };
  for (const auto& [scope, action, answer] : cases) EXPECT_EQ(call(scope, action, "{}"), answer);
}

// Two saves in a row leave exactly one entry in the folder, so nothing written along the way
// remains.
TEST_F(Settings, SaveReplacesTheFileWithoutLeavingTemporaries) {
  EXPECT_EQ(call("ui", "set", R"({"a":1})"), R"({"a":1})");
  EXPECT_EQ(call("ui", "set", R"({"a":2})"), R"({"a":2})");
  int entries = 0;
  for ([[maybe_unused]] const auto& e : fs::directory_iterator(settings_file("ui").parent_path())) ++entries;
  EXPECT_EQ(entries, 1);
}

// The set reports an error, yet the later get shows the in-memory value changed anyway.
TEST_F(Settings, SaveFailureKeepsTheNewValuesInMemory) {
  // A file where the settings folder should be makes every save fail.
  fs::create_directories(qmtest::app_data_dir());
  std::ofstream(qmtest::app_data_dir() / "settings") << "x";
  std::string got = call("ui", "set", R"({"a":1})");
  EXPECT_EQ(got.rfind("ERR:Failed to set config: ", 0), 0u) << got;
  EXPECT_EQ(call("ui", "get", R"(["a"])"), R"({"a":1})");
  fs::remove(qmtest::app_data_dir() / "settings");
}

// A document marked poisoned makes lock_with_retry return no value instead of a lock.
TEST_F(Settings, PoisonedDocumentGivesUpAfterTheRetryLimit) {
  thelib::Guarded<config::AppConfig> doc(config::AppConfig::make("ui"));
  doc.mark_poisoned();
  EXPECT_FALSE(thelib::lock_with_retry(doc).has_value());
}

}  // namespace
