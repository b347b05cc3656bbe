// The "shell." and "tool." families and the tool-data commands, through the router.
#include <filesystem>

#include <gtest/gtest.h>

#include "commands/command_router.h"
#include "commands/shell_cmd.h"
#include "functions/tool/read.h"
#include "package_fixture.h"
#include "test_env.h"

namespace {
using Json = nlohmann::json;
using commands::command_router::route;

TEST(ShellCommands, PassNestedArgumentsAsSeparateTexts) {
  // Nested arrays are flattened into separate arguments and numbers become text, so echo receives
  // a, 1, 2.5 and "b c" as four arguments.
  auto echoed = route("shell.echo", {{"arguments", {"a", 1, {2.5, {"b c"}}}}});
  ASSERT_TRUE(echoed.ok()) << echoed.error();
  EXPECT_EQ(echoed->to_json(), Json::parse(R"({"content":"a 1 2.5 b c","message":"","output_paths":[],"status":"ok"})"));
  // printf shows where each argument ends.
  auto printed = route("shell.shell.printf", {{"arguments", {"%s|", "a", 1, {2.5, {"b c"}}, ""}}});
  // "%s|" repeats once per argument: five arguments, with "b c" kept whole and a trailing empty
  // one, give five bars.
  EXPECT_EQ(printed->content, "a|1|2.5|b c||");
  // A value that is not an array gives no arguments, and the content comes back empty.
  EXPECT_EQ(route("shell.echo", {{"arguments", "not a list"}})->content, "");
}

TEST(ShellCommands, WriteNumbersInPlainDecimal) {
  struct Case {
    Json value;
    const char* text;
  } cases[] = {
      {Json::parse("-5"), "-5"},
      {Json::parse("2.50"), "2.5"},
      {Json::parse("3.0"), "3"},
      {Json::parse("1e21"), "1000000000000000000000"},
      {Json::parse("0.0000001"), "0.0000001"},
      {Json::parse("-9007199254740993"), "-9007199254740992"},
      {Json::parse("18446744073709551615"), "18446744073709551615"},
  };
  // Values with an integer form keep it and no exponent is used. 1e21 is written out in full and
  // 3.0 loses its fraction. -9007199254740993 comes out as -9007199254740992, while the largest
  // unsigned 64-bit value stays exact.
  for (const auto& c : cases) {
    auto texts = commands::shell_cmd::convert_args_to_strings(Json::array({c.value}));
    ASSERT_TRUE(texts.ok());
    EXPECT_EQ(texts->at(0), c.text) << c.value;
  }
}

TEST(ShellCommands, RefuseOtherArgumentTypesBeforeStartingAnything) {
  qmtest::InstalledFunctions installed;
  qmtest::LogCapture log("error");
  const std::string program = "shell." + installed.fake_tool().string();
  // Booleans, null and objects are refused, and the JSON dump of the value appears in both the
  // returned error and the error log. ignore_error set to true does not soften a type error.
  for (const Json& bad : {Json(true), Json(nullptr), Json({{"k", 1}})}) {
    auto result = route(program, {{"arguments", {"x", bad}}, {"ignore_error", true}});
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error(), "Invalid type of command argument : " + bad.dump());
    EXPECT_TRUE(log.contains(thelib::logger::Level::Error, "Invalid type of command argument: " + bad.dump()));
  }
  // The fake tool counts its runs, so zero shows that arguments are checked before any process
  // starts.
  EXPECT_EQ(installed.fake_tool_runs(), 0);
}

TEST(ShellCommands, IgnoreErrorUnlessItIsFalse) {
  // sh writes to stderr and exits 2. With errors ignored, the result is ok and content holds that
  // stderr text without its newline.
  const Json failing = {"-c", "echo oops >&2; exit 2"};
  for (const Json& flag : {Json(true), Json(nullptr), Json("yes")}) {
    auto result = route("shell.sh", {{"arguments", failing}, {"ignore_error", flag}});
    ASSERT_TRUE(result.ok()) << flag;
    EXPECT_EQ(result->status, "ok");
    EXPECT_EQ(result->content, "oops");
  }
  EXPECT_EQ(route("shell.sh", {{"arguments", failing}, {"ignore_error", false}}).error(), "oops");
  // An explicit false, or no flag at all, turns the exit into an error whose text is the stderr
  // output.
  EXPECT_EQ(route("shell.sh", {{"arguments", failing}}).error(), "oops");
  // A program that cannot be started reports the OS error text with its errno.
  EXPECT_EQ(route("shell.no-such-program-here", Json::object()).error(), "No such file or directory (os error 2)");
}

TEST(ShellCommands, NamesOutsideTheFamiliesAreUnknown) {
  // Prefixes are case-sensitive and exact, and "tool.exe" with no further name is an unknown
  // command rather than an unavailable tool.
  for (const char* name : {"Shell.ls", "tool.exe", "shel.ls", ""})
    EXPECT_EQ(route(name, Json::object()).error(), std::string("Unknown command: ") + name);
}

class ToolCommands : public ::testing::Test {
 protected:
  // Returns the content of a successful route. A failure records a test error and yields null, so
  // the caller's comparison still runs.
  static Json content(const std::string& command, const Json& params) {
    auto result = route(command, params);
    EXPECT_TRUE(result.ok()) << command << ": " << (result.ok() ? "" : result.error());
    return result.ok() ? result->content : Json();
  }
  qmtest::InstalledFunctions installed;
};

TEST_F(ToolCommands, ListNothingBeforeALoad) {
  EXPECT_EQ(content("tool_data.get_all_tools", nullptr), Json::parse(R"({"exe_names":[],"items":{},"model_names":[]})"));
}

TEST_F(ToolCommands, ListAndLocateLoadedTools) {
  ASSERT_TRUE(functions::tool::read::load_tools().ok());
  Json all = content("tool_data.get_all_tools", nullptr);
  EXPECT_EQ(all["exe_names"], Json({"tool.exe.fake"}));
  EXPECT_EQ(all["model_names"], Json({"tool.model.fake"}));
  EXPECT_EQ(all["items"]["tool.exe.fake"]["required_bin_version"], Json({{"max", ""}, {"min", "1.0"}}));
  EXPECT_EQ(all["items"]["tool.exe.fake"]["installation"], Json({{"url", "https://example.invalid"}}));

  EXPECT_EQ(content("tool_data.get_bin_path", {{"tool_name", "tool.exe.fake"}, {"name", "tool.model.fake"}}),
            installed.fake_tool().string());
  // An unknown tool still routes successfully, with status "error" and a message, while giving no
  // name at all is an error of the route itself.
  auto missing = route("tool_data.get_bin_path", {{"name", "tool.exe.other"}});
  EXPECT_EQ(missing->to_json(),
            Json::parse(R"({"content":null,"message":"Tool `tool.exe.other` not found.","output_paths":[],"status":"error"})"));
  EXPECT_EQ(route("tool_data.get_bin_path", Json::object()).error(), "Missing parameter: tool_name");
}

TEST_F(ToolCommands, RunAProgramToolOnlyOnceItWorks) {
  ASSERT_TRUE(functions::tool::read::load_tools().ok());
  // While the fake tool fails, it is reported unavailable and an error is logged. Once it works,
  // the same command returns its content.
  installed.set_fake_tool_failing(true);
  qmtest::LogCapture log("error");
  EXPECT_EQ(route("tool.exe.fake", {{"arguments", {"x"}}}).error(),
            "Tool `tool.exe.fake` not available, please install it first.");
  EXPECT_TRUE(log.contains(thelib::logger::Level::Error, "Tool `tool.exe.fake` not available."));
  installed.set_fake_tool_failing(false);
  EXPECT_EQ(content("tool.exe.fake", {{"arguments", {"run", 2}}}), "run 2");
  EXPECT_EQ(route("tool.exe.unknown", Json::object()).error(),
            "Tool `tool.exe.unknown` not available, please install it first.");
}

TEST_F(ToolCommands, AnswerForAModelToolWithoutRunningIt) {
  ASSERT_TRUE(functions::tool::read::load_tools().ok());
  installed.install_fake_model();
  // A model tool answers "is_exists" when the first argument is -v or --version, and null for any
  // other first argument.
  EXPECT_EQ(content("tool.model.fake", {{"arguments", {"-v"}}}), "is_exists");
  EXPECT_EQ(content("tool.model.fake", {{"arguments", {"--version", "x"}}}), "is_exists");
  EXPECT_EQ(content("tool.model.fake", {{"arguments", {"--help"}}}), nullptr);
  EXPECT_EQ(content("tool.model.fake", {{"arguments", {7}}}), nullptr);
  // An empty array, no arguments key, or a non-array value each gives a result with status "error"
  // rather than a route error.
  for (const Json& params : {Json({{"arguments", Json::array()}}), Json::object(), Json({{"arguments", "-v"}})}) {
    auto result = route("tool.model.fake", params);
    EXPECT_EQ(result->status, "error");
    EXPECT_EQ(result->message, "No arguments provided.");
  }
}

TEST_F(ToolCommands, AModelThisBuildDoesNotRunIsPresentAsAFileOrAFolder) {
  namespace fs = std::filesystem;
  const fs::path model = qmtest::app_data_dir() / "models" / "fake.onnx";
  for (const bool folder : {false, true}) {
    // Loaded afresh each time: a tool found available is remembered until the next load.
    ASSERT_TRUE(functions::tool::read::load_tools().ok());
    // Removing the model first keeps the previous iteration's file or folder from deciding the
    // result.
    fs::remove_all(model);
    if (folder) fs::create_directories(model / "weights");
    else installed.install_fake_model();
    EXPECT_EQ(content("tool.model.fake", {{"arguments", {"-v"}}}), "is_exists") << folder;
    // check_model and get_all_tools both report the model as present, whether it is a file or a
    // folder.
    EXPECT_EQ(content("tool_data.check_model", {{"tool_name", "tool.model.fake"}, {"input_file", model.string()}}), true)
        << folder;
    EXPECT_EQ(content("tool_data.get_all_tools", nullptr)["items"]["tool.model.fake"]["available"], true) << folder;
  }
}

}  // namespace
