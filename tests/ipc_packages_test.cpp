// Packages, paths and shell commands end to end, in one run of the IPC harness.
#include <cstdlib>
#include <set>
#include <sstream>

#include <gtest/gtest.h>

#include "package_fixture.h"
#include "test_env.h"
#include "thelib/text/json.h"

namespace {
namespace fs = std::filesystem;
using Json = nlohmann::json;

// One harness line per call: ["action_call", action, params as JSON text].
std::string batch_line(const std::string& action, const Json& params) {
  // Params are dumped to text first, so each line's third element is a JSON string, e.g.
  // ["action_call","x","{}"].
  return Json::array({"action_call", action, params.dump()}).dump() + "\n";
}

TEST(IpcPackages, SelectionDeletionAndShellInOneRun) {
  qmtest::InstalledFunctions installed;
  qmtest::TempDir dir;
  const auto a = dir.write("pick/a.PNG", "");
  const auto b = dir.write("pick/b.jpg", "");
  const auto doomed = dir.write("doomed.txt", "bye");
  const fs::path trash = fs::path(std::getenv("XDG_DATA_HOME")) / "Trash";
  fs::remove_all(trash);

  // Loading comes first so the later selection in the same process sees a filled registry.
  const std::string input = batch_line("load.file.functions", Json::object()) +
                            batch_line("path.parse_for_task", {{"input_paths", {a.string(), b.string()}}}) +
                            batch_line("path.delete", {{"input_paths", {doomed.string()}}}) +
                            batch_line("shell.echo", {{"arguments", {"a", 1, {2.5, {"b c"}}}}});
  auto run = qmtest::run({qmtest::binary("quillmarsh-ipc"), "batch"}, input);
  ASSERT_EQ(run.code, 0) << run.err;

  std::vector<Json> replies;
  std::istringstream lines(run.out);
  // Each reply's "ok" value is itself JSON text and is parsed a second time; an "err" reply stops
  // the test.
  for (std::string line; std::getline(lines, line);) {
    Json reply = Json::parse(line);
    ASSERT_TRUE(reply.contains("ok")) << line;
    replies.push_back(Json::parse(reply["ok"].get<std::string>()));
  }
  ASSERT_EQ(replies.size(), 4u);
  EXPECT_EQ(replies[0], "ok");

  const Json& selection = replies[1]["content"];
  // Extensions are lower-cased ("PNG" gives "png"), and "/paths" and "/files" are added for a
  // selection of files, while the path record below keeps "PNG".
  EXPECT_EQ(selection["file_exts"].get<std::set<std::string>>(), (std::set<std::string>{"png", "jpg", "/paths", "/files"}));
  EXPECT_EQ(selection["file_functions"]["names"], Json({"file.batch", "file.everything", "file.images", "file.no_folders"}));
  EXPECT_EQ(selection["file_functions"]["items"]["file.images"]["worker_file"],
            (installed.dir() / "files/images/worker.js").string());
  EXPECT_EQ(selection["is_multiple_files"], true);
  EXPECT_EQ(selection["is_multiple_dirs"], false);
  EXPECT_EQ(selection["paths"][0]["ext"], "PNG");

  EXPECT_EQ(replies[2]["content"], 1);
  EXPECT_FALSE(fs::exists(doomed));
  // Deleting moves the file into the Trash folder under XDG_DATA_HOME, with its content under
  // files/ and its former path recorded under info/.
  EXPECT_EQ(qmtest::read_file(trash / "files/doomed.txt"), "bye");
  EXPECT_NE(qmtest::read_file(trash / "info/doomed.txt.trashinfo").find("Path=" + doomed.string()), std::string::npos);
  fs::remove_all(trash);

  // Nested arguments are flattened in order and joined by single spaces, so {"a",1,{2.5,{"b c"}}}
  // gives "a 1 2.5 b c".
  EXPECT_EQ(replies[3]["content"], "a 1 2.5 b c");
}

}  // namespace
