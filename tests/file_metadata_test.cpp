// "file.info.metadata": extended attributes merged with the exiftool report.
#include <sys/stat.h>
#include <sys/xattr.h>

#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "commands/command_router.h"
#include "functions/tool/read.h"
#include "package_fixture.h"
#include "test_env.h"

namespace {
namespace fs = std::filesystem;
using commands::Json;
using Level = thelib::logger::Level;

// Registers the tool package "tool.exe.exiftool" with the given bin path and loads the tools.
void install_exiftool(const qmtest::InstalledFunctions& functions, const std::string& bin_path) {
  // The package goes under the installed functions folder with an empty worker.js and a config
  // naming one binary path for every platform and "-ver" as the version argument.
  const fs::path pkg = functions.dir() / "executables" / "exiftool";
  fs::create_directories(pkg);
  std::ofstream(pkg / "worker.js") << "";
  Json config = {{"type", "tool.exe"},
                 {"profile", {{"title", "ExifTool"}}},
                 {"matches", {{"platforms", {"*"}}}},
                 {"bin", {{"path", {{"*", bin_path}}}, {"version_arguments", {"-ver"}}}}};
  std::ofstream(pkg / "config.json") << config.dump();
  // The tools are read again here, so the command only sees the package once this has run.
  ASSERT_TRUE(functions::tool::read::load_tools().ok());
}

class Metadata : public ::testing::Test {
 protected:
  qmtest::InstalledFunctions functions;
  qmtest::TempDir dir;

  // A file with one user attribute, when the file system keeps them.
  fs::path tagged_file() {
    auto file = dir.write("photo.txt", "hello");
    // The value is four bytes, the last not valid UTF-8; has_xattrs records whether the file
    // system kept it, so tests can skip.
    has_xattrs = ::setxattr(file.c_str(), "user.origin", "web\xff", 4, 0) == 0;
    return file;
  }
  bool has_xattrs = false;

  Json metadata(const fs::path& path) {
    auto r = commands::command_router::route("file.info.metadata", {{"input_file", path.string()}});
    EXPECT_TRUE(r.ok()) << r.error();
    // On failure a string comes back that no expected object equals, so the comparison fails too.
    return r.ok() ? r->content : Json("<failed>");
  }
};

TEST_F(Metadata, WithoutTheToolAnswersTheAttributesAndLogsWhy) {
  auto file = tagged_file();
  if (!has_xattrs) GTEST_SKIP() << "no user attributes on this file system";
  qmtest::LogCapture log("error");
  // Without the tool only the attributes come back, the invalid byte replaced by U+FFFD, and both
  // errors are logged.
  EXPECT_EQ(metadata(file), Json::parse(R"({"Extended file attributes":{"user.origin":"web\ufffd"}})"));
  EXPECT_TRUE(log.contains(Level::Error, "Tool `tool.exe.exiftool` not available, please install it first."));
  EXPECT_TRUE(log.contains(Level::Error, "Failed to get metadata by exiftool: "));
  // A file without attributes gives an empty object.
  EXPECT_EQ(metadata(dir.write("plain.txt", "x")), Json::object());
}

TEST_F(Metadata, MissingPathFailsBeforeTheToolIsLookedUp) {
  qmtest::LogCapture log("debug");
  auto r = commands::command_router::route("file.info.metadata", {{"input_file", (dir / "missing").string()}});
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "Path not exist.");
  // The path is checked first, so no debug record of the tool lookup appears.
  EXPECT_FALSE(log.contains(Level::Debug, "Checking tool available"));
}

TEST_F(Metadata, MergesTheExiftoolReport) {
  if (!fs::exists("/usr/bin/exiftool")) GTEST_SKIP() << "exiftool is not installed";
  install_exiftool(functions, "exiftool");
  auto file = tagged_file();
  Json info = metadata(file);
  // The tool's report is merged at the top level, next to the attributes.
  EXPECT_EQ(info["SourceFile"], file.string());
  EXPECT_EQ(info["File"]["FileName"], "photo.txt");
  if (has_xattrs) {
    EXPECT_EQ(info["Extended file attributes"]["user.origin"], "web\ufffd");
  }
}

TEST_F(Metadata, ReadsTheFirstElementOfTheReport) {
  const fs::path tool = qmtest::app_data_dir() / "tools" / "fake-exiftool";
  const fs::path reply = tool.string() + ".reply";
  const fs::path args = tool.string() + ".args";
  // The fake tool answers "-ver" with a version, writes its other arguments to .args beside itself
  // and prints whatever .reply holds, so each case sets the reply before calling.
  std::ofstream(tool) << "#!/bin/sh\n"
                         "[ \"$1\" = -ver ] && { echo 12.57; exit 0; }\n"
                         "echo \"$*\" > \"$0.args\"\n"
                         "cat \"$0.reply\"\n";
  fs::permissions(tool, fs::perms::owner_all);
  install_exiftool(functions, "tools/fake-exiftool");
  auto file = dir.write("-x.jpg", "");  // a name that looks like an option

  struct Case {
    const char* reply;
    const char* content;
  } cases[] = {
      {"  \n", "{}"},
      {R"([{"SourceFile":"x","File":{"A":1}},{"B":2}])", R"({"File":{"A":1},"SourceFile":"x"})"},
      {"[]", "null"},
      {R"({"A":1})", "null"},
      {"not json", "{}"},
  };
  // Blank output or text that is not JSON gives an empty object, an array gives its first element,
  // and an empty array or a lone object gives null.
  for (const auto& c : cases) {
    std::ofstream(reply) << c.reply;
    EXPECT_EQ(metadata(file), Json::parse(c.content)) << c.reply;
  }
  // "--" ends the options, so the file named "-x.jpg" reaches the tool as a path.
  EXPECT_EQ(qmtest::read_file(args), "-j -g -- " + file.string() + "\n");

  // A folder is not handed to the tool, which would report on every file inside it.
  fs::remove(args);
  fs::create_directories(dir / "folder");
  EXPECT_EQ(metadata(dir / "folder"), Json::object());
  // No .args file shows the tool never ran for the folder.
  EXPECT_FALSE(fs::exists(args));
}

}  // namespace
