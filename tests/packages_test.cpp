// Package records, the registries and the selection of file functions.
#include <cstdlib>
#include <set>

#include <gtest/gtest.h>

#include "functions/file/methods.h"
#include "functions/file/read.h"
#include "functions/file/structures.h"
#include "functions/tool/read.h"
#include "functions/tool/structures.h"
#include "package_fixture.h"
#include "test_env.h"
#include "thelib/platform/sys.h"

namespace {
namespace fs = std::filesystem;
using Json = nlohmann::json;
using functions::file::FileFunction;
using functions::tool::ToolFunction;
using Level = thelib::logger::Level;

// Read once when the test program starts and used inside expected messages.
const std::string kPlatform = thelib::sys::get_platform();

// Runs with the running version 0.7.3 and empty registries.
class Packages : public ::testing::Test {
 protected:
  // Forces the running version so the min and max checks below compare against 0.7.3.
  void SetUp() override { thelib::sys::set_app_version("0.7.3"); }
  // Restores the version and empties the file registry so no test leaves records behind for the
  // next.
  void TearDown() override {
    thelib::sys::set_app_version(old_version_);
    functions::file::read::FILE_FUNCTIONS().lock()->clear();
  }

  // Builds a config that passes the type and profile checks, so each case varies only its matches.
  static Json file_config(Json matches) {
    return {{"type", "file"}, {"profile", {{"title", "t"}}}, {"matches", std::move(matches)}};
  }
  // Builds a tool config matching every platform, so only bin is checked.
  static Json tool_config(const char* type, Json bin) {
    return {{"type", type}, {"profile", Json::object()}, {"matches", {{"platforms", {"*"}}}}, {"bin", std::move(bin)}};
  }

 private:
  std::string old_version_ = thelib::sys::get_app_version();
};

TEST_F(Packages, FileFunctionRejectsConfigsWithTheFirstFailingCheck) {
  const Json any = {{"platforms", {"*"}}};
  struct Case {
    Json config;
    std::string error;
  } cases[] = {
      {{{"profile", {}}, {"matches", any}}, "Ignore the function, type is not file: "},
      {{{"type", "tool.exe"}, {"profile", {}}, {"matches", any}}, "Ignore the function, type is not file: tool.exe"},
      {{{"type", "file"}, {"profile", nullptr}, {"matches", any}}, "Not found `profile` key in config data"},
      {{{"type", "file"}, {"profile", "x"}}, "Not found `matches` key in config data"},
      {file_config({{"extensions", {"png"}}}), "Ignore the function, not found platforms in matches"},
      {file_config({{"platforms", {"plan9"}}}), "Ignore the function, not match current platform: " + kPlatform},
      {file_config({{"platforms", {"*"}}, {"app", {{"min", "0.8.0"}}}}),
       "Ignore the function, current app version is lower than min version: 0.7.3 < 0.8.0"},
      {file_config({{"platforms", {"*"}}, {"app", {{"max", "0.7"}}}}),
       "Ignore the function, current app version is higher than max version: 0.7.3 > 0.7"},
      {file_config({{"platforms", {"*"}}, {"app", {{"min", "abc"}}}}), "Invalid version format"},
      {Json::array(), "Ignore the function, type is not file: "},
  };
  for (const auto& c : cases) {
    auto f = FileFunction::create("file.x", c.config, "w", "u");
    ASSERT_FALSE(f.ok()) << c.config;
    EXPECT_EQ(f.error(), c.error) << c.config;
  }
}

TEST_F(Packages, FileFunctionKeepsWhatTheConfigSays) {
  std::string upper = kPlatform;
  for (auto& ch : upper) ch = static_cast<char>(std::toupper(ch));
  // The upper-cased platform still matches, so platforms compare without case; "PNG" and "png"
  // collapse to "png" and the number 3 becomes "".
  Json config = file_config({{"platforms", {upper}}, {"extensions", {"PNG", "png", 3}}, {"app", {{"min", "0.7"}}}});
  config["profile"] = "x";
  config["variables"] = {{{"name", "q"}}};
  auto f = FileFunction::create("file.x", config, "/w/worker.js", "/u/file.js");
  ASSERT_TRUE(f.ok()) << f.error();
  EXPECT_EQ(f->matches.extensions, (std::set<std::string>{"png", ""}));
  // to_json fills every profile field with defaults when the profile is a string, renders an unset
  // max as "", and lists platforms in kPlatform's form.
  EXPECT_EQ(f->to_json(), Json::parse(R"({"func_type":"file","matches":{"app":{"max":"","min":"0.7"},
      "extensions":["","png"],"platforms":[")" + kPlatform + R"("]},"name":"file.x",
      "profile":{"authors":null,"summary":null,"title":null,"version":"","website":""},
      "variables":[{"name":"q"}],"worker_file":"/w/worker.js","worker_utils_file":"/u/file.js"})"));
}

TEST_F(Packages, ToolFunctionResolvesTheBinPathForThePlatform) {
  const std::string data = qmtest::app_data_dir().string();
  const Json args = {"--version"};
  struct Case {
    Json path;
    std::string bin_path_or_error;
    bool ok;
  } cases[] = {
      {{{"*", "exiftool"}}, "exiftool", true},
      {{{kPlatform, "tools/x"}, {"*", "y"}}, data + "/tools/x", true},
      {{{"*", "/usr/bin/tool"}}, data + "/usr/bin/tool", true},
      {{{"*", "bin//x/"}}, data + "/bin/x/", true},
      {{{kPlatform, 5}}, "", true},
      {{{"plan9", "x"}}, "Not found bin path for current platform", false},
      {{{kPlatform, nullptr}, {"*", "y"}}, "Not found bin path for current platform", false},
      {"x", "Not found bin path for current platform", false},
      {nullptr, "Not found `bin.path` key in config data", false},
      {{{"*", "tools/../../etc/x"}}, "Invalid bin path: tools/../../etc/x", false},
      {{{"*", "./x/y"}}, "Invalid bin path: ./x/y", false},
  };
  for (const auto& c : cases) {
    auto tool = ToolFunction::create("tool.exe.x", tool_config("tool.exe", {{"path", c.path}, {"version_arguments", args}}),
                                     "w", "u");
    ASSERT_EQ(tool.ok(), c.ok) << c.path;
    // Compares bin_path on success and the error text on failure.
    EXPECT_EQ(c.ok ? tool->bin_path : tool.error(), c.bin_path_or_error) << c.path;
  }
}

TEST_F(Packages, ToolFunctionNeedsVersionArgumentsOnlyForPrograms) {
  const Json path = {{"*", "x"}};
  struct Case {
    const char* type;
    Json bin;
    const char* error;
  } cases[] = {
      {"tool.model", {{"path", path}}, nullptr},
      {"tool.exe", {{"path", path}}, "Missing `version_arguments` in config data for tool.exe"},
      {"tool.exe", {{"path", path}, {"version_arguments", Json::array()}},
       "Missing `version_arguments` in config data for tool.exe"},
      {"tool.exe", {{"path", path}, {"version_arguments", {1}}}, nullptr},
      {"tool.bin", {{"path", path}}, "Ignore the function, unknown type: tool.bin"},
  };
  for (const auto& c : cases) {
    auto tool = ToolFunction::create("tool.x", tool_config(c.type, c.bin), "w", "u");
    EXPECT_EQ(tool.ok() ? "" : tool.error(), c.error ? c.error : "") << c.type << c.bin;
  }
  auto tool = ToolFunction::create("tool.exe.x", tool_config("tool.exe", {{"path", path}, {"version_arguments", {1}}}),
                                   "w", "u");
  const Json form = tool->to_json();
  // The non-string argument 1 was accepted and renders as "".
  EXPECT_EQ(form["bin_version_args"], Json({""}));
  // A new record is not available, has no version and no installation, and its required range
  // renders min and max as "".
  EXPECT_EQ(form["available"], false);
  EXPECT_EQ(form["version"], "");
  EXPECT_EQ(form["required_bin_version"], Json({{"max", ""}, {"min", ""}}));
  EXPECT_TRUE(form["installation"].is_null());
}

// The selection over a registry filled with functions accepting the given extensions.
class Selection : public Packages {
 protected:
  // Replaces the registry's contents under its lock; every config here passes the checks, so each
  // record is stored under its name.
  void install(std::initializer_list<std::pair<const char*, Json>> functions) {
    auto map = functions::file::read::FILE_FUNCTIONS().lock();
    map->clear();
    for (const auto& [name, exts] : functions) {
      auto f = FileFunction::create(std::string("file.") + name,
                                    file_config({{"platforms", {"*"}}, {"extensions", exts}}), "w", "u");
      map->emplace(f->name, *f);
    }
  }
  // Keeps only the sorted names of the answer.
  static Json names(const std::set<std::string>& exts) {
    return functions::file::methods::get_supported_file_functions(exts)["names"];
  }
};

TEST_F(Selection, AnswersNothingBeforeALoad) {
  // With the registry empty both items and names are empty.
  EXPECT_EQ(functions::file::methods::get_supported_file_functions({"png"}), Json::parse(R"({"items":{},"names":[]})"));
}

TEST_F(Selection, KeepsFunctionsAcceptingEveryExtensionThenAppliesMarkers) {
  install({{"A", {"png", "jpg"}}, {"B", {"*"}}, {"C", {"/all"}}, {"D", {"jpg"}}, {"E", Json::array()}});
  struct Case {
    std::set<std::string> exts;
    Json names;
  } cases[] = {
      {{"png"}, {"file.A", "file.B", "file.C"}},
      {{"png", "jpg"}, {"file.A", "file.B", "file.C"}},
      {{"png", "txt"}, {"file.B", "file.C"}},
      {{"PNG"}, {"file.B", "file.C"}},
      {{}, {"file.A", "file.B", "file.C", "file.D", "file.E"}},
  };
  for (const auto& c : cases) EXPECT_EQ(names(c.exts), c.names) << c.names;

  install({{"E", {"/dir"}}, {"F", {"!/dir", "*"}}, {"G", {"png"}}, {"H", {"/files"}}, {"A", {"png"}}});
  // "/dir" and "/files" in a request are left out of the extension check, so {"/dir"} alone passes
  // A, G and H. A function listing "!/dir" is dropped even with "*", and one listing a requested
  // marker joins even when it fails the check, as H with only "/files" does beside png.
  EXPECT_EQ(names({"/dir"}), Json({"file.A", "file.E", "file.G", "file.H"}));
  EXPECT_EQ(names({"png", "/files"}), Json({"file.A", "file.F", "file.G", "file.H"}));
  // Refusal wins over a later marker's addition only for the marker it names.
  install({{"R", {"!/files", "/paths"}}});
  // R fails the check for txt and refuses "/files", yet "/paths" still adds it.
  EXPECT_EQ(names({"txt", "/files", "/paths"}), Json({"file.R"}));
}

TEST_F(Selection, AnswersTheRecordsOfTheSupportedFunctions) {
  install({{"A", {"png"}}, {"D", {"jpg"}}});
  Json answer = functions::file::methods::get_supported_file_functions({"png"});
  // items holds the full record of each selected function and nothing for the rest.
  ASSERT_EQ(answer["items"].size(), 1u);
  EXPECT_EQ(answer["items"]["file.A"]["name"], "file.A");
  EXPECT_EQ(answer["items"]["file.A"]["matches"]["extensions"], Json({"png"}));
}

TEST_F(Selection, AnswersAnEmptyObjectFromAPoisonedRegistry) {
  // Runs in a child process so poisoning the shared registry cannot reach later tests, and
  // std::_Exit reports the result without running destructors. With the lock poisoned, selection
  // answers an empty object, logs the lock error, and a load is refused.
  EXPECT_EXIT(
      {
        qmtest::LogCapture log("error");
        functions::file::read::FILE_FUNCTIONS().mark_poisoned();
        bool empty = functions::file::methods::get_supported_file_functions({}) == Json::object();
        bool logged = log.contains(Level::Error, "get_supported_functions: lock FILE_FUNCTIONS error: poisoned lock");
        bool load_refused = functions::file::read::load_functions().error() == "poisoned lock: another task failed inside";
        std::_Exit(empty && logged && load_refused ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

class Registry : public ::testing::Test {
 protected:
  // Each test gets the fixture folder freshly installed and the registries emptied.
  qmtest::InstalledFunctions installed;
};

TEST_F(Registry, LoadsValidPackagesAndLogsWhyOthersAreSkipped) {
  qmtest::LogCapture log("info");
  ASSERT_TRUE(functions::file::read::load_functions().ok());
  std::set<std::string> ids;
  for (const auto& [id, f] : *functions::file::read::FILE_FUNCTIONS().lock()) ids.insert(id);
  // Five packages load; each of the others is skipped with a warning naming its reason, such as an
  // unreadable config, a missing worker file, the wrong type or too new a minimum version.
  EXPECT_EQ(ids, (std::set<std::string>{"file.batch", "file.everything", "file.folders", "file.images",
                                        "file.no_folders"}));
  const std::string files = (installed.dir() / "files").string();
  EXPECT_TRUE(log.contains(Level::Warn, "Failed to read config.json: "));
  EXPECT_TRUE(log.contains(Level::Warn, "Worker file not found: " + files + "/no_worker/worker.js"));
  EXPECT_TRUE(log.contains(Level::Warn, "Ignore function file.wrong_type, Ignore the function, type is not file: tool.exe"));
  EXPECT_TRUE(log.contains(Level::Warn, "Ignore function file.too_new, Ignore the function, current app version is lower"));
  EXPECT_TRUE(log.contains(Level::Info, "Loaded 5 file functions"));

  auto images = functions::file::read::FILE_FUNCTIONS().lock()->at("file.images");
  // The worker file lies in the package's own folder, while the utils file comes from the shared
  // _utils folder.
  EXPECT_EQ(images.worker_file, files + "/images/worker.js");
  EXPECT_EQ(images.worker_utils_file, (installed.dir() / "_utils/file.js").string());
}

TEST_F(Registry, LoadsToolsOfBothCategoriesUnderDistinctIds) {
  qmtest::LogCapture log("info");
  ASSERT_TRUE(functions::tool::read::load_tools().ok());
  // Tool ids carry their category ("tool.exe." or "tool.model."), and the package whose bin path
  // climbs out with ".." is refused.
  auto tools = *functions::tool::read::copy_tool_functions();
  EXPECT_EQ(tools.size(), 2u);
  EXPECT_EQ(tools.at("tool.exe.fake").bin_path, installed.fake_tool().string());
  EXPECT_EQ(tools.at("tool.model.fake").func_type, "tool.model");
  EXPECT_EQ(tools.at("tool.exe.fake").worker_utils_file, (installed.dir() / "_utils/tool.js").string());
  EXPECT_TRUE(log.contains(Level::Warn, "Ignore function tool.exe.escape, Invalid bin path: tools/../../outside"));
  EXPECT_TRUE(log.contains(Level::Info, "Loaded 1 executables tool functions"));
  EXPECT_TRUE(log.contains(Level::Info, "Loaded 1 models tool functions"));
  // A model's bin path resolves under the app-data models folder; an unknown id gets an error
  // naming it.
  EXPECT_EQ(*functions::tool::read::get_bin_path("tool.model.fake"), (qmtest::app_data_dir() / "models/fake.onnx").string());
  EXPECT_EQ(functions::tool::read::get_bin_path("tool.exe.none").error(), "Not found tool bin path for: tool.exe.none");
}

TEST_F(Registry, ChecksAProgramUntilItsVersionCommandWorks) {
  using functions::tool::read::check_tool_available;
  ASSERT_TRUE(functions::tool::read::load_tools().ok());
  installed.set_fake_tool_failing(true);
  // A failed check is not kept: after the flag is removed the next check runs the tool again and
  // succeeds, two runs in all, and the success is cached so the third check runs nothing.
  EXPECT_FALSE(*check_tool_available("tool.exe.fake"));
  EXPECT_FALSE(functions::tool::read::copy_tool_functions()->at("tool.exe.fake").available);
  installed.set_fake_tool_failing(false);
  EXPECT_TRUE(*check_tool_available("tool.exe.fake"));
  EXPECT_EQ(installed.fake_tool_runs(), 2);
  EXPECT_TRUE(*check_tool_available("tool.exe.fake"));
  EXPECT_EQ(installed.fake_tool_runs(), 2);  // remembered, not run again
  EXPECT_EQ(functions::tool::read::copy_tool_functions()->at("tool.exe.fake").to_json()["available"], true);
  // An unknown id answers false instead of an error.
  EXPECT_FALSE(*check_tool_available("tool.exe.unknown"));

  // A model counts as available only once its model file exists.
  EXPECT_FALSE(*check_tool_available("tool.model.fake"));
  installed.install_fake_model();
  EXPECT_TRUE(*check_tool_available("tool.model.fake"));
  // A reload builds the records anew.
  ASSERT_TRUE(functions::tool::read::load_tools().ok());
  // A reload rebuilds the records, so the cached availability is lost.
  EXPECT_FALSE(functions::tool::read::copy_tool_functions()->at("tool.exe.fake").available);
}

TEST_F(Registry, GivesUpOnAPoisonedToolRegistry) {
  // Runs in a child process as above: with the tool registry poisoned, both lookups answer the
  // lock error and a load is refused with the poisoned-lock message.
  EXPECT_EXIT(
      {
        functions::tool::read::TOOL_FUNCTIONS().mark_poisoned();
        const char* expected = "Failed to acquire lock TOOL_FUNCTIONS";
        bool ok = functions::tool::read::check_tool_available("tool.exe.fake").error() == expected &&
                  functions::tool::read::get_bin_path("tool.exe.fake").error() == expected &&
                  functions::tool::read::load_tools().error() == "poisoned lock: another task failed inside";
        std::_Exit(ok ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
