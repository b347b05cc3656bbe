// Translations and templates, read from the versioned application-data folders or, when those
// are missing, from the resources beside the program.
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "commands/command_router.h"
#include "test_env.h"
#include "thelib/platform/sys.h"
#include "thelib/text/json.h"

namespace fs = std::filesystem;
using thelib::logger::Level;
using commands::Json;
using commands::command_router::route;

namespace {

// Creates any missing parent folders first, so nested names such as "en/app.json" can be written
// in one call. Binary mode keeps the bytes exactly as given. The temporary stream closes at the
// end of the statement, so the file is complete before the next route call reads it.
fs::path write(const fs::path& path, std::string_view bytes) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << bytes;
  return path;
}

// The application-data "i18n" and "templates" folders of the running version, removed again
// after the test.
class ResourceFolders : public ::testing::Test {
 protected:
  // Both folders sit under the running version's folder name, which is where the routed actions
  // look first. They are created empty so that each test only has to add files.
  void SetUp() override {
    i18n_ = qmtest::app_data_dir() / "i18n" / thelib::sys::get_app_ver_dirname();
    templates_ = qmtest::app_data_dir() / "templates" / thelib::sys::get_app_ver_dirname();
    fs::create_directories(i18n_);
    fs::create_directories(templates_);
  }
  // Removes everything the test wrote under the two versioned folders, so no file carries over
  // into the next test.
  void TearDown() override {
    fs::remove_all(i18n_);
    fs::remove_all(templates_);
  }
  fs::path i18n_, templates_;
};

using Translations = ResourceFolders;
using Templates = ResourceFolders;

}  // namespace

TEST_F(Translations, LoadsTheLanguageList) {
  write(i18n_ / "languages.json", R"([{"code":"en","name":"English"},{"code":"de","name":"Deutsch"}])");
  qmtest::LogCapture log;
  // This action takes no parameters, so null is passed as its params.
  auto r = route("i18n.load.languages", nullptr);
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(r->content, Json::parse(R"([{"code":"en","name":"English"},{"code":"de","name":"Deutsch"}])"));
  EXPECT_TRUE(log.contains(Level::Info, "Loading languages from: " +
                                            thelib::json::debug_quote((i18n_ / "languages.json").string())));

  // "[{" is cut-off JSON. The action must fail, and its error record repeats the same text that
  // the call returns.
  write(i18n_ / "languages.json", "[{");
  r = route("i18n.load.languages", nullptr);
  ASSERT_FALSE(r.ok());
  EXPECT_TRUE(log.contains(Level::Error, "Failed to load languages: " + r.error()));
}

// The answer nests each JSON file of the language under its file name without ".json". A file that
// does not parse, like fr/app.json, still gets its key, with an empty object as value. A language
// with no folder ("xx") answers an empty object instead of failing.
TEST_F(Translations, AnswersTheFilesOfALanguage) {
  write(i18n_ / "en/app.json", R"({"nav":{"view":"View"}})");
  write(i18n_ / "en/file-info.json", R"({"FileSize":"Size"})");
  write(i18n_ / "en/raw.json", R"({"Hello":"Hello"})");
  write(i18n_ / "de/raw.json", R"({"Hello":"Hallo"})");
  write(i18n_ / "fr/app.json", "{not json");
  write(i18n_ / "fr/raw.json", R"({"Hello":"Bonjour"})");
  struct Case {
    std::string code;
    Json content;
  };
  const std::vector<Case> cases = {
      {"en", Json::parse(R"({"app":{"nav":{"view":"View"}},"file-info":{"FileSize":"Size"},"raw":{"Hello":"Hello"}})")},
      {"de", Json::parse(R"({"raw":{"Hello":"Hallo"}})")},
      {"fr", Json::parse(R"({"app":{},"raw":{"Hello":"Bonjour"}})")},
      {"xx", Json::object()},
  };
  qmtest::LogCapture log;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.code);
    auto r = route("i18n.load.translation", {{"lang_code", c.code}});
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ(r->status, "ok");
    EXPECT_EQ(r->content, c.content);
  }
  // The capture spans all four cases, and only the unparseable fr/app.json may log an error.
  EXPECT_EQ(log.count(Level::Error, "Failed to load language data: "), 1);
}

// Every text that names a folder entry must stay one: no way out of the folder in use.
TEST_F(Translations, RefusesCodesThatLeaveTheFolder) {
  // This file lies one level above the versioned folder. A code that escaped the folder would find
  // it and succeed, so a refusal here shows that validation turned the code away, not a missing
  // file.
  write(i18n_.parent_path() / "raw.json", R"({"secret":"outside"})");
  write(i18n_ / "en/raw.json", "{}");
  struct Case {
    Json params;
    std::string error;
  };
  // The cases cover a missing key, non-string values, the empty name, "." and "..", parent steps
  // with both slash kinds, an absolute path, and an embedded NUL. The explicit length 6 keeps the
  // NUL and the "/.." after it in the string.
  const std::vector<Case> cases = {
      {Json::object(), "`lang_code` is required"},
      {{{"lang_code", 5}}, "`lang_code` must be a string"},
      {{{"lang_code", nullptr}}, "`lang_code` must be a string"},
      {{{"lang_code", ""}}, "Invalid parameter: lang_code"},
      {{{"lang_code", "."}}, "Invalid parameter: lang_code"},
      {{{"lang_code", ".."}}, "Invalid parameter: lang_code"},
      {{{"lang_code", "../v0"}}, "Invalid parameter: lang_code"},
      {{{"lang_code", "/etc"}}, "Invalid parameter: lang_code"},
      {{{"lang_code", "en\\..\\.."}}, "Invalid parameter: lang_code"},
      {{{"lang_code", std::string("en\0/..", 6)}}, "Invalid parameter: lang_code"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.params.dump());
    // A fresh capture per case makes the count below apply to this case alone. Only a missing
    // lang_code writes the error record; type and path refusals return without one.
    qmtest::LogCapture log;
    auto r = route("i18n.load.translation", c.params);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), c.error);
    EXPECT_EQ(log.count(Level::Error, "fn load_translation: `lang_code` is required"),
              c.error == "`lang_code` is required" ? 1 : 0);
  }
}

// The expected order A, a, b, c-link agrees with byte-wise name order, where uppercase sorts
// first. Folders without a readable meta.json are left out, and so is the plain file. The symlink
// is followed and listed under its own name with b's content.
TEST_F(Templates, ListsTheTemplatesOfACategorySortedByName) {
  const fs::path category = templates_ / "doc/letters";
  write(category / "b/meta.json", R"({"title":"b"})");
  // The explicit length keeps the leading NUL. The preview comes back as the array of byte values
  // [0,127,255].
  write(category / "b/preview.webp", std::string("\x00\x7f\xff", 3));
  write(category / "A/meta.json", R"({"title":"A"})");
  write(category / "a/meta.json", R"({"title":"a"})");
  write(category / "no-meta/preview.webp", "x");
  write(category / "bad-meta/meta.json", "{");
  write(category / "plain-file", "not a template");
  fs::create_directory_symlink(category / "b", category / "c-link");
  qmtest::LogCapture log;
  auto r = route("template.list_templates", {{"scope", "doc"}, {"category", "letters"}});
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(r->content, Json::parse(R"([
      {"meta":{"title":"A"},"name":"A","preview":[]},
      {"meta":{"title":"a"},"name":"a","preview":[]},
      {"meta":{"title":"b"},"name":"b","preview":[0,127,255]},
      {"meta":{"title":"b"},"name":"c-link","preview":[0,127,255]}])"));
  // One error each for no-meta (no meta.json) and bad-meta (meta.json that does not parse).
  EXPECT_EQ(log.count(Level::Error, "load_json_file error: "), 2);
  // Two warnings match the two listed templates, A and a, that have no preview file and answer an
  // empty preview array.
  EXPECT_EQ(log.count(Level::Warn, "failed to read preview file: "), 2);

  // The category holds only a file and no template folder, so the listing succeeds with an empty
  // array.
  write(templates_ / "doc/empty/.keep", "");
  r = route("template.list_templates", {{"scope", "doc"}, {"category", "empty"}});
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(r->content, Json::array());
}

TEST_F(Templates, ListingFailuresAndParameters) {
  // A file where a category folder is expected. Listing it fails with the operating system's
  // message, as the second case shows.
  write(templates_ / "doc/file-category", "a file");
  struct Case {
    Json params;
    std::string error;
    std::string record;  // an error record that must precede the failure
  };
  const std::vector<Case> cases = {
      {{{"scope", "doc"}, {"category", "missing"}}, "Template category not found",
       "Template category not found: " + thelib::json::debug_quote((templates_ / "doc/missing").string())},
      {{{"scope", "doc"}, {"category", "file-category"}}, "Not a directory (os error 20)", ""},
      {{{"category", "x"}}, "`scope` is required", "fn list_templates: `scope` is required"},
      {{{"scope", 1}}, "`scope` must be a string", ""},
      {{{"scope", "doc"}}, "`category` is required", "fn list_templates: `category` is required"},
      {{{"scope", "doc"}, {"category", nullptr}}, "`category` must be a string", ""},
      {{{"scope", ".."}, {"category", "x"}}, "Invalid parameter: scope", ""},
      {{{"scope", "doc"}, {"category", "a/b"}}, "Invalid parameter: category", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.params.dump());
    qmtest::LogCapture log;
    auto r = route("template.list_templates", c.params);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), c.error);
    // An empty record means the case checks no log entry.
    if (!c.record.empty()) {
      EXPECT_TRUE(log.contains(Level::Error, c.record));
    }
  }
}

TEST_F(Templates, AnswersAContentFileUnchanged) {
  const fs::path dir = templates_ / "doc/letters/formal";
  write(dir / "body.md", "Dear reader,\n");
  // \xff\xfe are not valid UTF-8, and reading this file fails just as reading a folder does.
  write(dir / "broken.txt", "\xff\xfe bad bytes");
  fs::create_directories(dir / "folder");
  // This file sits in the category beside the template folder. Both "../secret.txt" and template
  // ".." would reach it and must be refused.
  write(templates_ / "doc/letters/secret.txt", "outside the template");
  const Json base = {{"scope", "doc"}, {"category", "letters"}, {"template", "formal"}};
  // Copies base and adds or overwrites the keys given in extra.
  auto with = [&](const Json& extra) {
    Json p = base;
    for (const auto& [k, v] : extra.items()) p[k] = v;
    return p;
  };

  auto r = route("template.get_template_content", with({{"content_file", "body.md"}}));
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(r->content, "Dear reader,\n");

  struct Case {
    Json params;
    std::string error;
    std::string record;
  };
  // The last four cases drop keys one at a time from the end. Each reports the first missing key
  // in the order scope, category, template, content_file.
  const std::vector<Case> cases = {
      {with({{"content_file", "missing.md"}}), "Template content file not found",
       "Template content file not found: " + thelib::json::debug_quote((dir / "missing.md").string())},
      {with({{"content_file", "broken.txt"}}), "read content file error", "read content file error: "},
      {with({{"content_file", "folder"}}), "read content file error", "read content file error: "},
      {with({{"content_file", "../secret.txt"}}), "Invalid parameter: content_file", ""},
      {with({{"template", ".."}, {"content_file", "secret.txt"}}), "Invalid parameter: template", ""},
      {with({{"content_file", 3}}), "`content_file` must be a string", ""},
      {base, "`content_file` is required", "fn load_template: `content_file` is required"},
      {{{"scope", "doc"}, {"category", "letters"}}, "`template` is required", "fn load_template: `template` is required"},
      {{{"scope", "doc"}}, "`category` is required", "fn load_template: `category` is required"},
      {Json::object(), "`scope` is required", "fn load_template: `scope` is required"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.params.dump());
    qmtest::LogCapture log;
    r = route("template.get_template_content", c.params);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), c.error);
    if (!c.record.empty()) {
      EXPECT_TRUE(log.contains(Level::Error, c.record));
    }
  }
}

// Without the application-data folders the resources beside the program serve: run a copy of
// the harness from a folder of its own, with resources made for it.
TEST(BundledResources, ServeWhenTheApplicationDataHasNone) {
  qmtest::TempDir tmp;
  // The harness looks for "resources" beside its own executable, so the copy lives in tmp/bin and
  // its resources go in tmp/bin/resources.
  const fs::path exe = tmp / "bin/quillmarsh-ipc";
  fs::create_directories(exe.parent_path());
  fs::copy_file(qmtest::binary("quillmarsh-ipc"), exe);
  // Replaces the copied permissions with read, write and execute for the owner, so the copy can be
  // started.
  fs::permissions(exe, fs::perms::owner_all);
  write(tmp / "bin/resources/i18n/languages.json", R"([{"code":"en","name":"English"}])");
  write(tmp / "bin/resources/i18n/en/raw.json", R"({"Open":"Open"})");
  write(tmp / "bin/resources/templates/doc/letters/formal/meta.json", R"({"title":"Formal"})");
  write(tmp / "bin/resources/templates/doc/letters/formal/body.md", "Dear reader,\n");

  struct Case {
    std::string action;
    Json params;
    Json content;
  };
  const std::vector<Case> cases = {
      {"i18n.load.languages", nullptr, Json::parse(R"([{"code":"en","name":"English"}])")},
      {"i18n.load.translation", {{"lang_code", "en"}}, Json::parse(R"({"raw":{"Open":"Open"}})")},
      {"template.list_templates", {{"scope", "doc"}, {"category", "letters"}},
       Json::parse(R"([{"meta":{"title":"Formal"},"name":"formal","preview":[]}])")},
      {"template.get_template_content",
       {{"scope", "doc"}, {"category", "letters"}, {"template", "formal"}, {"content_file", "body.md"}},
       "Dear reader,\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.action);
    // Runs the copy as a separate process, with the action name and its params as JSON text. Null
    // params are passed as "null".
    auto run = qmtest::run({exe.string(), "action_call", c.action, c.params.dump()});
    ASSERT_EQ(run.code, 0) << run.err;
    // The process prints the reply as JSON, and only its "content" field is compared.
    auto reply = thelib::json::parse(run.out);
    ASSERT_TRUE(reply.ok()) << run.out;
    EXPECT_EQ((*reply)["content"], c.content);
  }
}
